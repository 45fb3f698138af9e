// fuzz_seeds: writes the seed inputs of every fuzz target into a work folder, made afresh at
// each run and never kept in the project:
//   - answers of the market simulator, requested over HTTP from it on loopback;
//   - real published answers of the quote services from the shared corpus (read where it lies);
//   - settings files and the update node's messages, built with the product's own writers.
//
//   fuzz_seeds <work folder> <corpus folder> <settings file>
// Each target's seeds go to <work folder>/seeds/<target>/.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/gbk.h"
#include "core/text.h"
#include "market/history.h"
#include "market/hosts.h"
#include "market/http.h"
#include "market/universe.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "upgrade/protocol.h"
#include "upgrade/version.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qelvaro::upgrade::MessageType;
using qelvaro::upgrade::MessageWriter;

// Caps both the lines taken from each history file and the quote-list records scanned, so each
// seed stays a few lines long.
constexpr std::size_t kMostLines = 16;  // keeps seeds small, so the runs stay fast

// Set by main before any seed is written; Seed joins each target's name onto it.
fs::path g_seeds;

// Creates the target's folder on demand and replaces any earlier seed of the same name, so names
// must be unique within a target.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = g_seeds / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
}

// The first `count` lines of `text`, line breaks kept as they are.
std::string FirstLines(const std::string& text, std::size_t count) {
    // Steps past one line break per round, for example "a\nb\nc" with count 2 stops at 4 and gives
    // "a\nb\n"; with fewer breaks than count, find reaches npos and the whole text comes back, and
    // count 0 gives an empty string.
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? text : text.substr(0, at);
}

// The error_code turns a missing folder into an empty list rather than an exception; sorting
// before the cut makes the same corpus yield the same files on every run.
std::vector<fs::path> FilesIn(const fs::path& folder, std::size_t most) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.size() > most) files.resize(most);
    return files;
}

std::string Escaped(const std::string& piece) {  // a FuzzedDataProvider random-length string
    std::string out;
    for (const char c : piece) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out + "\\ ";
}

// All three hosts point at the simulator, so each URL builder reaches it; each stock's seed is the
// history answer, a NUL, then the quote, the split fuzz_history makes.
void SimulatorSeeds() {
    using namespace qelvaro;
    // The market ends on the same day as the requested history range and the day fuzz_history's
    // clock stands on.
    sim::MarketSimulator simulator(sim::GenerateSyntheticMarket(12, 7, 40, Date{2018y / 5 / 16}));
    simulator.Start();
    const ServiceHosts hosts{simulator.BaseUrl(), simulator.BaseUrl(), simulator.BaseUrl()};
    int n = 0;
    for (const sim::Stock& stock : simulator.market().stocks()) {
        const std::string history = HttpGetText(PriceHistoryUrl(hosts, stock.code, "20180101", "20180516"));
        const std::string quote = HttpGetText(RealtimeQuoteUrl(hosts, stock.code));
        Seed("fuzz_history", "sim-" + std::to_string(++n), history + '\0' + quote);
    }
    // Uses the same list arguments fuzz_universe passes, so the answer has the shape that target
    // expects.
    Seed("fuzz_universe", "sim-list", HttpGetText(QuoteListUrl(hosts, 2, 0)));
    simulator.Stop();
}

void CorpusSeeds(const fs::path& corpus) {
    using namespace qelvaro;
    // One real-time quote per list line; a missing file leaves the list empty and the history
    // seeds get an empty quote.
    StringList quotes;
    SetListText(quotes,
                ReadWholeFile(corpus / "realtime_list" / "realtime_lines_from_public_code_gbk.txt").value_or(""));
    std::size_t q = 0;
    int n = 0;
    for (const char* folder : {"daily_history/charlienew_Finance_2017", "chddata_exact", "daily_history/ganlei333_stockdata",
                               "daily_history/raphalecui1990_PHBS_MLF_2018", "daily_history/z00222334_stock"}) {
        for (const fs::path& file : FilesIn(corpus / folder, 8)) {
            // Quotes are handed out in turn across all files: with 3 quotes, files 1 to 4 get
            // quotes 0, 1, 2, 0.
            std::string quote = quotes.empty() ? std::string() : quotes[q++ % quotes.size()];
            Seed("fuzz_history", "corpus-" + std::to_string(++n),
                 FirstLines(ReadWholeFile(file).value_or(""), kMostLines) + '\0' + quote);
        }
    }
    // Each of the first 20 quotes is paired with a one-day history whose day is before the fuzz
    // clock's day, so the today-record step runs on every one of these seeds.
    for (std::size_t i = 0; i < quotes.size() && i < 20; ++i) {
        Seed("fuzz_history", "corpus-quote-" + std::to_string(i),
             "Date,Code,Name,Close\n2018-05-15,'600000,X,1\n" + std::string(1, '\0') + quotes[i]);
    }

    StringList records;
    SetListText(records,
                ReadWholeFile(corpus / "quote_list" / "quotelist_records_from_public_code_utf8.txt").value_or(""));
    std::string list_answer = "var dataArr = [";
    for (std::size_t i = 0; i < records.size() && i < kMostLines; ++i) {
        // Only records holding an array entry are used.
        if (records[i].find("['") == std::string::npos) continue;
        // A record that already names dataArr is a whole answer line and becomes a seed by itself
        // instead of joining the built list.
        if (records[i].find("dataArr") != std::string::npos) {
            Seed("fuzz_universe", "corpus-line-" + std::to_string(i), Utf8ToGbk(records[i]));
            continue;
        }
        // No comma before the first entry, when the answer still ends with the opening bracket.
        list_answer += (list_answer.back() == '[' ? "" : ",") + records[i];
    }
    // The records are read as UTF-8, while the target takes the answer in GBK as the service sends
    // it.
    Seed("fuzz_universe", "corpus-list", Utf8ToGbk(list_answer + "];StockListPage.GetData(dataArr,1);"));
}

// Each seed is three escaped pieces (section, key, value), then the file's bytes, then one final
// byte that ConsumeIntegral takes from the end as the pick.
void SettingsSeeds(const fs::path& shipped) {
    const std::string file = qelvaro::ReadWholeFile(shipped).value_or("");
    // Holds spaces around '=', a trailing space in a value, a blank line and non-ASCII text in a
    // value.
    const std::string edited = "[HOSTS]\nQUOTE = http://127.0.0.1:8080 \nTIMEOUT=30\n\n[RXGOPT]\nQSRQ=2018-1-5\n"
                               "SQL=(最新价>=10.00) and (代码 like '6%')\n[UPGRADE]\nADDRPORT=70000\nNODE=node.example\n";
    // 200 is past the eight program keys, so the escaped names are used; it also has bit 0x10
    // clear, so these seeds skip the host and upgrade readers.
    const char pick_other = static_cast<char>(200);  // not one of the program's keys: the names below count
    Seed("fuzz_settings", "shipped-hosts", Escaped("HOSTS") + Escaped("QUOTE") + Escaped("http://127.0.0.1:8080") + file + pick_other);
    Seed("fuzz_settings", "shipped-new-section", Escaped("NEW") + Escaped("KEY") + Escaped(" v ") + file + pick_other);
    Seed("fuzz_settings", "edited", Escaped("rxgopt") + Escaped("qsrq") + Escaped("2018-05-16") + edited + pick_other);
    Seed("fuzz_settings", "edited-crlf", Escaped("UPGRADE") + Escaped("MSGPORT") + Escaped("0") +
                                             qelvaro::ReplaceAllText(edited, "\n", "\r\n") + pick_other);
    // No final line break and a lone CR as the only break, the cases Lines in fuzz_settings cuts
    // by hand.
    Seed("fuzz_settings", "no-final-break", Escaped("HOSTS") + Escaped("HISTORY") + Escaped("x") + "[HOSTS]\rQUOTE=a" + pick_other);
    // A final byte of 1 picks HOSTS and TIMEOUT, so the two empty names are replaced before use.
    Seed("fuzz_settings", "program-key", Escaped("") + Escaped("") + Escaped("60") + edited + static_cast<char>(1));
}

// The role byte is the only part that changes between seeds; the node's accept side uses the Task
// role, and the 'A' seed is named for a wrong role.
std::string Hello(char role) {
    std::string hello = "QLVU";
    hello += '\x01';
    hello += role;
    return hello + std::string(32, '\x09');
}

// A big-endian 4-byte length and then that many bytes: 40 gives 00 00 00 28 followed by 40 bytes
// of 0x5a.
std::string Frame(std::size_t length) {
    std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
    return frame + std::string(length, '\x5a');
}

void NodeSeeds() {
    // Any bytes of the token's length; step 4 in fuzz_node can put the live token in its place.
    const std::string token(qelvaro::upgrade::kSessionTokenBytes, 't');
    auto seed = [](const std::string& name, char step, const std::string& message) {
        Seed("fuzz_node", name, std::string(1, step) + message);
    };
    seed("locate", 0, MessageWriter(MessageType::Locate).Bytes("china").Bytes("china").message());
    seed("locate-other", 0, MessageWriter(MessageType::Locate).Bytes("china").Bytes("elsewhere").message());
    // Step 1 with bit 0x80 clear goes to ReadLogin rather than the identity answer.
    seed("login", 1, MessageWriter(MessageType::Login).Bytes("admin").Bytes("password").message());
    seed("heartbeat", 2, MessageWriter(MessageType::Heartbeat).message());
    seed("logout", 2, MessageWriter(MessageType::Logout).message());
    seed("stat", 3, MessageWriter(MessageType::Stat).Bytes(token).Bytes("upgradefiles/modulelist.txt").message());
    seed("read", 3,
         MessageWriter(MessageType::ReadBlock).Bytes(token).Bytes("upgradefiles\\qelvaro").U64(1).U32(65536).message());
    // Step 4 reads: two flags and the index and block size from the end, the name from the front.
    const std::string ends_read = std::string("\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00", 12) + "\x01\x01";
    seed("live-read", 4, "upgradefiles/qelvaro" + ends_read);
    // Names the links fuzz_node makes in its served folder, one pointing outside it and one to an
    // inner folder.
    seed("live-escape", 4, "escape" + ends_read);
    seed("live-inner", 4, "inner\\modulelist.txt" + ends_read);
    seed("hello", 5, Hello('T') + Frame(40));
    seed("hello-wrong-role", 5, Hello('A') + Frame(16));
}

void ClientSeeds() {
    const std::string token(qelvaro::upgrade::kSessionTokenBytes, 't');
    auto seed = [](const std::string& name, char step, const std::string& message) {
        Seed("fuzz_client", name, std::string(1, step) + message);
    };
    seed("located", 0, MessageWriter(MessageType::Located).Bytes("china").U32(5881).U32(5882).message());
    seed("failure", 0, qelvaro::upgrade::FailureMessage("节点不存在：x"));
    seed("logged-in", 1, MessageWriter(MessageType::LoggedIn).Bytes(token).U32(600).message());
    seed("heartbeat-ack", 2, MessageWriter(MessageType::HeartbeatAck).message());
    seed("logged-out", static_cast<char>(0x82), MessageWriter(MessageType::LoggedOut).message());
    seed("file-size", 3, MessageWriter(MessageType::FileSize).U64(70000).message());
    // 70000 minus 65536 is 4464, the last block of the 70000-byte file read in 65536-byte blocks,
    // matching the node's read seed at index 1.
    const std::string block = MessageWriter(MessageType::BlockData).U64(70000).U64(1).Bytes(std::string(4464, 'q')).message();
    // Step 4 reads the index, block size and file size from the end, the answer from the front.
    const std::string request = std::string("\x00\x00\x00\x00\x00\x01\x11\x70", 8) + std::string("\x00\x00\xff\xff", 4) +
                                std::string("\x01", 1);
    seed("block", 4, block + request);
    seed("module-list", 5, "# modules\nEXE|upgradefiles\\qelvaro|2018.5.0.1\r\n\nDLL | lib/x.so | 2018.5.0.0 \n");
    seed("module", 6, std::string(300, '\x7f') + QELVARO_FILE_VERSION_TAG "2018.5.0.1" + std::string(1, '\0') + "tail");
    seed("hello", 7, Hello('M') + Frame(40));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "用法：fuzz_seeds <工作目录> <语料目录> <设置文件>\n";
        return 2;
    }
    g_seeds = fs::path(argv[1]) / "seeds";
    try {
        // Removes seeds left by an earlier run, so every file under the folder comes from this
        // run.
        fs::remove_all(g_seeds);
        SimulatorSeeds();
        // The corpus is optional; the simulator and built seeds are written either way.
        if (fs::is_directory(argv[2])) {
            CorpusSeeds(argv[2]);
        } else {
            std::cerr << "没有找到语料目录 " << argv[2] << "，只用模拟行情的应答\n";
        }
        // A missing settings file reads as empty, so the shipped seeds then carry only their
        // pieces and pick byte.
        SettingsSeeds(argv[3]);
        NodeSeeds();
        ClientSeeds();
    } catch (const std::exception& error) {
        std::cerr << "生成种子失败：" << error.what() << "\n";
        return 1;
    }
    return 0;
}
