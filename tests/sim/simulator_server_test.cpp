// The simulator over HTTP: the three services' requests and answers, a saved folder served
// byte for byte, and the injected faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <set>
#include <thread>

#include "core/gbk.h"
#include "sim/number_text.h"
#include "sim/simulator.h"
#include "test_support.h"

namespace qelvaro::sim {
namespace {

using namespace std::chrono;

// The fixed "today" for every market built here; the realtime test expects this date back as item
// 31.
constexpr Date kToday = 2018y / May / 16;
// All twelve history columns, separated by the semicolons the history service splits its fields
// parameter on; asking for all of them lets a whole answer be compared against the in-process one
// or a saved file.
const std::string kAllFields = "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;TCAP;MCAP";

// Status stays 0 when the connection or the send fails, or when 12 bytes or fewer arrive, so a
// test expecting 200 fails instead of throwing.
struct RawAnswer {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;  // whatever came before the connection closed
};

// A GET written by hand, target sent exactly as given, read until the server closes.
RawAnswer RawGet(int port, const std::string& target) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawAnswer answer;
    // Only a successful connect leads to a request; otherwise the answer stays empty.
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The target is pasted in unescaped, so characters a URL library would encode reach the
        // server verbatim; "Connection: close" makes the server close after one answer, which is
        // what ends the read loop.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; a short send leaves
        // the answer empty.
        if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string all;
            char buffer[65536];
            // Reads until recv returns 0 or an error, ignoring Content-Length, so a body cut short
            // by the server is kept as far as it came.
            for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
            // The head excludes the blank line; without one the head is the whole text and the
            // body stays empty.
            const auto end = all.find("\r\n\r\n");
            answer.head = all.substr(0, end);
            if (end != std::string::npos) answer.body = all.substr(end + 4);
            // In "HTTP/1.1 200 OK" the code starts after the 9 characters of "HTTP/1.1 ", so bytes
            // 9 to 11 give 200.
            if (all.size() > 12) answer.status = std::stoi(all.substr(9, 3));
        }
    }
    ::close(sock);
    return answer;
}

// Always returns at least one item and keeps empty ones: "a,,b," gives {"a", "", "b", ""} and ""
// gives {""}; substr clamps the length when end is npos.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    for (;;) {
        const auto end = text.find(separator, begin);
        items.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) return items;
        begin = end + 1;
    }
}

// Drops only the one empty item a final newline leaves, so "x\n" gives {"x"} and an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    auto lines = SplitText(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Three decimals, the precision the realtime lines carry for prices.
std::string RoundedText3(double price) { return RoundedText(price, 3); }

// Values are joined unescaped; fields are semicolon separated, as in `kAllFields`.
std::string HistoryTarget(const std::string& request_code, const std::string& start, const std::string& end,
                          const std::string& fields) {
    return "/service/chddata.html?code=" + request_code + "&start=" + start + "&end=" + end + "&fields=" + fields;
}

// ---- the synthetic market over HTTP ------------------------------------------------------

class SyntheticServer : public ::testing::Test {
protected:
    // One simulator of 60 stocks, seed 3 and 120 days is shared by every test of the suite and is
    // deleted after the last one.
    static void SetUpTestSuite() {
        simulator_ = new MarketSimulator(GenerateSyntheticMarket(60, 3, 120, kToday));
        simulator_->Start();
    }
    static void TearDownTestSuite() {
        delete simulator_;
        simulator_ = nullptr;
    }
    static const Market& market() { return simulator_->market(); }
    static int port() { return simulator_->port(); }

    // The answer's body decoded from GBK; the status must be `status`.
    static std::string Get(const std::string& target, int status = 200) {
        // A new client per call, so no two requests share a connection.
        httplib::Client client("127.0.0.1", port());
        auto result = client.Get(target.c_str());
        // EXPECT rather than ASSERT, since the helper returns a value; on failure the empty string
        // makes the caller's own checks fail.
        EXPECT_TRUE(result) << target;
        if (!result) return {};
        EXPECT_EQ(result->status, status) << target;
        // The wire carries GBK; decoding lets tests compare against UTF-8 literals and model
        // strings.
        return GbkToUtf8(result->body);
    }

    // The board is the code's first digit. The stock must have the full 120 days and be trading on
    // the newest day, so a window has a row for every weekday and the newest close is a number.
    static const Stock& FirstStock(char board) {
        const auto& stocks = market().stocks();
        return *std::find_if(stocks.begin(), stocks.end(), [&](const Stock& s) {
            return s.code.front() == board && s.bars.size() == 120 && !s.bars.front().suspended();
        });
    }
    // The service expects a market digit before the six-digit code; the unknown-code test shows
    // that a digit from the other board finds nothing.
    static std::string RequestCode(const Stock& stock) { return MarketDigit(stock.code) + stock.code; }

private:
    // A static inline member needs no definition outside the class.
    static inline MarketSimulator* simulator_ = nullptr;
};

TEST_F(SyntheticServer, HistoryHonoursTheWindowNewestFirst) {
    // Both window ends are inclusive, rows run strictly newest first, and each cell is the model's
    // stored text, not a reformatted number.
    const Stock& stock = FirstStock('6');
    const auto lines = Lines(Get(HistoryTarget(RequestCode(stock), "20180301", "20180331", "TCLOSE")));
    ASSERT_EQ(lines.size(), 1u + 22u);  // March 2018 has 22 weekdays
    EXPECT_EQ(lines[0], "日期,股票代码,名称,收盘价");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto cells = SplitText(lines[i], ',');
        ASSERT_EQ(cells.size(), 4u);
        const auto date = ParseDate(cells[0]);
        ASSERT_TRUE(date);
        EXPECT_TRUE(*date >= 2018y / March / 1 && *date <= 2018y / March / 31) << lines[i];
        if (i > 1) {
            // Compares the two optional dates, both already known to hold a value.
            EXPECT_LT(date, ParseDate(SplitText(lines[i - 1], ',')[0]));
        }
        // The code cell carries a leading apostrophe.
        EXPECT_EQ(cells[1], "'" + stock.code);
        const auto bar = std::find_if(stock.bars.begin(), stock.bars.end(), [&](const Bar& b) { return b.date == *date; });
        ASSERT_NE(bar, stock.bars.end());
        // The name comes from the day's bar, not from the stock, since a bar's name can differ
        // from the stock's (a listing day's "N" prefix).
        EXPECT_EQ(cells[2], bar->name);
        EXPECT_EQ(cells[3], bar->cell(Field::kClose));
    }
}

TEST_F(SyntheticServer, HistoryKeepsTheRequestedFieldOrder) {
    const Stock& stock = FirstStock('3');
    // Of five requested fields, "NOSUCH" is dropped and lowercase "mcap" is still matched, so the
    // header below has four value columns in the requested order.
    const auto lines = Lines(Get(HistoryTarget(RequestCode(stock), "20180101", "20180516", "PCHG;TCLOSE;NOSUCH;VOTURNOVER;mcap")));
    // The window spans far more than 50 weekdays of a full history.
    ASSERT_GT(lines.size(), 50u);
    EXPECT_EQ(lines[0], "日期,股票代码,名称,涨跌幅,收盘价,成交量,流通市值");
    const auto cells = SplitText(lines[1], ',');
    const Bar& newest = stock.bars.front();
    EXPECT_EQ(cells, (std::vector<std::string>{FormatDate(newest.date), "'" + stock.code, newest.name,
                                               std::string(newest.cell(Field::kChangePercent)),
                                               std::string(newest.cell(Field::kClose)),
                                               std::string(newest.cell(Field::kVolume)),
                                               std::string(newest.cell(Field::kMarketValue))}));
}

TEST_F(SyntheticServer, HistoryOfAnUnknownCodeIsTheHeaderAlone) {
    const std::string shanghai = FirstStock('6').code, shenzhen = FirstStock('0').code;
    std::string absent = "600000";
    while (market().FindStock(absent)) absent = std::to_string(std::stoi(absent) + 1);
    // An absent code, each board's code under the other board's digit, a code with no digit and a
    // non-digit prefix all get status 200 and the header line alone.
    for (const std::string& code : {"0" + absent, "1" + shanghai, "0" + shenzhen, shanghai, std::string("x600000")}) {
        EXPECT_EQ(Get(HistoryTarget(code, "20170101", "20180516", "TCLOSE;HIGH")), "日期,股票代码,名称,收盘价,最高价\n") << code;
    }
}

TEST_F(SyntheticServer, MalformedRequestsAreRefused) {
    const std::string code = RequestCode(FirstStock('6'));
    // Dates must be eight digits, the quote list needs both type and market, and count must be a
    // number; an unknown path is 404. The results are discarded, since `Get` checks the status
    // itself.
    Get(HistoryTarget(code, "2018-03-01", "20180331", "TCLOSE"), 400);
    Get(HistoryTarget(code, "20180301", "2018033", "TCLOSE"), 400);
    Get("/hqzx/quote.aspx?market=0&page=1&count=20", 400);
    Get("/hqzx/quote.aspx?type=2&page=1&count=20", 400);
    Get("/hqzx/quote.aspx?type=2&market=0&page=1&count=many", 400);
    Get("/no/such/service", 404);
}

// Every stock's history, fetched by four clients at once in different orders, is the
// in-process answer in GBK.
TEST_F(SyntheticServer, ConcurrentAnswersMatchTheModel) {
    std::vector<std::future<int>> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.push_back(std::async(std::launch::async, [worker] {
            int mismatches = 0;
            httplib::Client client("127.0.0.1", port());
            const auto& stocks = market().stocks();
            for (std::size_t k = 0; k < stocks.size(); ++k) {
                // Worker w starts at index w and steps by 2w + 1 modulo the stock count, so with
                // 60 stocks worker 0 reads 0, 1, 2, … and worker 1 reads 1, 4, 7, …
                const Stock& stock = stocks[(k * (2 * worker + 1) + static_cast<std::size_t>(worker)) % stocks.size()];
                // The window is wider than any history, which must equal the in-process answer
                // given no bounds.
                auto result = client.Get(HistoryTarget(RequestCode(stock), "19900101", "20990101", kAllFields).c_str());
                const std::string expected =
                    Utf8ToGbk(market().HistoryAnswer(RequestCode(stock), std::nullopt, std::nullopt, AllFields()));
                // A failed request counts as a mismatch; each worker returns its count instead of
                // asserting.
                mismatches += !result || result->body != expected;
            }
            return mismatches;
        }));
    }
    // get() waits for each worker and rethrows anything it threw.
    for (auto& worker : workers) EXPECT_EQ(worker.get(), 0);
}

// The client's reading: drop "var hq_str_", "sh" and "sz" (any letter case), turn `="` into a
// comma, drop `";`, split at commas.
std::vector<std::string> ClientItems(std::string line) {
    // Matches case-insensitively and resumes after the inserted text, so a replacement is never
    // searched again. UTF-8 name bytes are all above 0x7F and cannot match these ASCII patterns.
    const auto erase_all = [&](const std::string& pattern, const std::string& replacement) {
        for (std::size_t at = 0;;) {
            auto hit = std::search(line.begin() + static_cast<std::ptrdiff_t>(at), line.end(), pattern.begin(), pattern.end(),
                                   [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
            if (hit == line.end()) return;
            at = static_cast<std::size_t>(hit - line.begin());
            line.replace(at, pattern.size(), replacement);
            at += replacement.size();
        }
    };
    // The order matters. `var hq_str_sh600000="A,1.0";` becomes `sh600000="A,1.0";`, then
    // `600000="A,1.0";`, then `600000,A,1.0";` and finally `600000,A,1.0`. Item 0 is therefore the
    // code, and each field sits one place after its position inside the quotes.
    erase_all("var hq_str_", "");
    erase_all("sh", "");
    erase_all("sz", "");
    erase_all("=\"", ",");
    erase_all("\";", "");
    return SplitText(line, ',');
}

TEST_F(SyntheticServer, RealtimeLinesHaveTheClientsItemPositions) {
    const Stock& shanghai = FirstStock('6');
    const Stock& shenzhen = FirstStock('0');
    // Commas as a browser or libcurl sends them, unescaped.
    const RawAnswer raw = RawGet(port(), "/list=sh" + shanghai.code + ",sz" + shenzhen.code + ",sh999999,sz" + shanghai.code);
    // Lines come back in request order. An unknown code gets an empty quote, and so does a known
    // Shanghai code asked for under "sz", so the prefix must fit the board.
    ASSERT_EQ(raw.status, 200);
    const auto lines = Lines(GbkToUtf8(raw.body));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "var hq_str_sh999999=\"\";");
    EXPECT_EQ(lines[3], "var hq_str_sz" + shanghai.code + "=\"\";");
    for (std::size_t i = 0; i < 2; ++i) {
        const Stock& stock = i == 0 ? shanghai : shenzhen;
        EXPECT_TRUE(lines[i].starts_with("var hq_str_" + std::string(RealtimePrefix(stock.code)) + stock.code + "=\""));
        EXPECT_TRUE(lines[i].ends_with("\";"));
        const auto items = ClientItems(lines[i]);
        // The code plus 33 quoted fields.
        ASSERT_EQ(items.size(), 34u) << lines[i];
        const RealtimeQuote& quote = *stock.quote;
        EXPECT_EQ(items[0], stock.code);
        EXPECT_EQ(items[1], stock.name);
        EXPECT_EQ(items[2], RoundedText3(quote.open));
        // Compared as a number, not as text; the quote's previous close is the newest history
        // day's close.
        EXPECT_EQ(std::stod(items[3]), *stock.bars.front().number(Field::kClose));  // yesterday's close
        EXPECT_EQ(items[4], RoundedText3(quote.price));
        EXPECT_EQ(items[5], RoundedText3(quote.high));
        EXPECT_EQ(items[6], RoundedText3(quote.low));
        // Volume is written as a plain integer.
        EXPECT_EQ(items[9], std::to_string(quote.volume));
        EXPECT_EQ(std::stod(items[10]), quote.amount);
        EXPECT_EQ(items[31], "2018-05-16");
        EXPECT_EQ(items[32], "15:00:03");
        // The day's high is at least the open and the price; the low is at most both.
        EXPECT_GE(std::stod(items[5]), std::max(std::stod(items[2]), std::stod(items[4])));
        EXPECT_LE(std::stod(items[6]), std::min(std::stod(items[2]), std::stod(items[4])));
    }
}

TEST_F(SyntheticServer, QuoteListPagesHoldOneRecordPerLine) {
    std::set<std::string> codes;
    const std::size_t count = 7;
    // Rounds up: 60 stocks at 7 per page give 9 pages, the last holding 60 − 56 = 4.
    const std::size_t pages = (market().stocks().size() + count - 1) / count;
    // One page past the end is asked for too; it must still report the page count but hold no
    // record.
    for (std::size_t page = 1; page <= pages + 1; ++page) {
        const std::string answer =
            Get("/hqzx/quote.aspx?type=2&market=0&page=" + std::to_string(page) + "&count=" + std::to_string(count));
        EXPECT_NE(answer.find("{pages:" + std::to_string(pages) + ","), std::string::npos) << answer;
        const auto lines = Lines(answer);
        if (page > pages) {
            EXPECT_EQ(answer.find("['"), std::string::npos);
            continue;
        }
        // One line per record: `count` on full pages, the remainder on the last.
        ASSERT_EQ(lines.size(), page < pages ? count : market().stocks().size() - count * (pages - 1));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto begin = lines[i].find("['");
            const auto end = lines[i].find(']', begin);
            ASSERT_NE(begin, std::string::npos) << lines[i];
            ASSERT_NE(end, std::string::npos) << lines[i];
            // A second "['" after the first would mean two records on one line.
            EXPECT_EQ(lines[i].find("['", begin + 1), std::string::npos) << "two records on a line: " << lines[i];
            if (i == 0) {
                EXPECT_TRUE(lines[i].starts_with("dataArr = [['")) << lines[i];
            }
            // A record's ']' is followed by the ',' between records, or by the ']' that closes the
            // outer array on the last line.
            EXPECT_EQ(lines[i][end + 1], i + 1 < lines.size() ? ',' : ']') << lines[i];
            if (i + 1 < lines.size()) {
                EXPECT_EQ(lines[i].size(), end + 2) << lines[i];
            }
            // begin + 1 skips the '[' and keeps the quote before the code; the items between the
            // brackets are split at commas.
            const auto items = SplitText(lines[i].substr(begin + 1, end - begin - 1), ',');
            ASSERT_EQ(items.size(), 13u) << lines[i];
            // Six digits plus two quotes make eight characters.
            EXPECT_TRUE(items[0].size() == 8 && items[0].front() == '\'' && items[0].back() == '\'') << items[0];
            EXPECT_TRUE(items[1].front() == '\'' && items[1].back() == '\'') << items[1];
            const Stock* stock = market().FindStock(items[0].substr(1, 6));
            ASSERT_NE(stock, nullptr);
            EXPECT_EQ(items[1], "'" + stock->record->name + "'");
            // Item 2 is the price, item 4 the previous close and item 9 the amount, each compared
            // as a number.
            EXPECT_EQ(std::stod(items[2]), stock->quote->price);
            EXPECT_EQ(std::stod(items[4]), stock->quote->prev_close);
            EXPECT_EQ(std::stod(items[9]), stock->quote->amount);
            // No code may appear twice on one page or across pages; together with the count below,
            // the pages cover each stock exactly once.
            EXPECT_TRUE(codes.insert(items[0]).second) << items[0] << " on two pages";
        }
    }
    EXPECT_EQ(codes.size(), market().stocks().size());
}

// ---- a saved folder over HTTP -----------------------------------------------------------------

class CorpusServer : public ::testing::Test {
protected:
    static std::filesystem::path Folder() { return testing::CorpusDir() / "daily_history/charlienew_Finance_2017"; }
    static void SetUpTestSuite() {
        // Without the folder no simulator is built; `SetUp` then skips every test, so `port()`
        // never reads the null pointer.
        if (!std::filesystem::is_directory(Folder())) return;
        simulator_ = new MarketSimulator(LoadMarketFolder(Folder(), kToday));
        simulator_->Start();
    }
    static void TearDownTestSuite() {
        delete simulator_;
        simulator_ = nullptr;
    }
    // The skip runs before each test body.
    void SetUp() override { SKIP_WITHOUT_CORPUS("daily_history/charlienew_Finance_2017"); }
    static int port() { return simulator_->port(); }

private:
    static inline MarketSimulator* simulator_ = nullptr;
};

// The whole year with every column the files have gives each file back byte for byte: a plain
// one, a new listing, one suspended all year, one delisted in February and one without rows.
TEST_F(CorpusServer, HistoryFilesComeBackByteForByte) {
    httplib::Client client("127.0.0.1", port());
    // Five kinds of file and one more, each read back over the whole year.
    for (const char* code : {"600000", "603444", "600145", "600005", "600001", "600789"}) {
        auto result = client.Get(HistoryTarget(std::string("0") + code, "20170101", "20171231", kAllFields).c_str());
        ASSERT_TRUE(result) << code;
        EXPECT_EQ(result->status, 200);
        // Raw GBK bytes against the file's bytes, with no decoding; testing == inside EXPECT_TRUE
        // prints only the code on failure instead of both bodies.
        EXPECT_TRUE(result->body == testing::ReadFile(Folder() / (std::string(code) + ".csv"))) << code;
    }
}

TEST_F(CorpusServer, AWindowGivesTheMatchingLinesOfTheFile) {
    // The raw socket reads the body unchanged, so its lines can be compared with the file's
    // without decoding.
    const RawAnswer raw = RawGet(port(), HistoryTarget("0600000", "20171226", "20171229", kAllFields));
    const auto file = Lines(testing::ReadFile(Folder() / "600000.csv"));
    // The file is newest first, so a window of the year's last four weekdays is its first five
    // lines.
    EXPECT_EQ(Lines(raw.body), std::vector<std::string>(file.begin(), file.begin() + 5));  // header and 4 days
}

// ---- faults -------------------------------------------------------------------------------------

std::string QuoteListTarget() { return "/hqzx/quote.aspx?type=2&market=0&page=1&count=5"; }

// 5 stocks, seed 1, 20 days; each call builds the same market again, so a separate instance can
// supply the expected answer.
Market SmallMarket() { return GenerateSyntheticMarket(5, 1, 20, kToday); }

// One status fault case: a label for messages, the options, and the status every request must get.
struct StatusFault {
    const char* name;
    FaultOptions faults;
    int status;
};

// A rate of 1 hits every request. Latency only delays, so its answer must equal the fault-free
// page.
TEST(SimulatorFaults, StatusFaultsAtRateOne) {
    FaultOptions fail, redirect, slow;
    fail.fail_rate = 1;
    redirect.redirect_rate = 1;
    slow.latency_ms = 20;
    const StatusFault cases[] = {{"fail", fail, 500}, {"redirect", redirect, 302}, {"latency", slow, 200}};
    // The in-process answer for a page of five, re-encoded to GBK, is what the wire must carry.
    const std::string expected = Utf8ToGbk(SmallMarket().QuoteListAnswer(5));
    for (const auto& c : cases) {
        // A fresh simulator per case, stopped when it leaves scope at the end of the iteration.
        MarketSimulator simulator(SmallMarket(), c.faults);
        simulator.Start();
        // httplib does not follow redirects unless told to, so the 302 itself is seen.
        httplib::Client client("127.0.0.1", simulator.port());
        auto result = client.Get(QuoteListTarget().c_str());
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
        if (c.status == 302) {
            // The redirect points back at the very target that was asked for.
            EXPECT_EQ(result->get_header_value("Location"), QuoteListTarget());
        }
        if (c.status == 200) {
            EXPECT_TRUE(result->body == expected);
        }
    }
}

// The head must announce the full length while only the first half arrives. Integer division means
// a 1001-byte answer sends 500 bytes.
TEST(SimulatorFaults, TruncationAnnouncesMoreThanItSends) {
    FaultOptions faults;
    faults.truncate_rate = 1;
    MarketSimulator simulator(SmallMarket(), faults);
    simulator.Start();
    const std::string full = Utf8ToGbk(SmallMarket().QuoteListAnswer(5));
    // Only the raw reader, which stops at the close, can see the partial body.
    const RawAnswer raw = RawGet(simulator.port(), QuoteListTarget());
    EXPECT_EQ(raw.status, 200);
    EXPECT_NE(raw.head.find("Content-Length: " + std::to_string(full.size())), std::string::npos) << raw.head;
    EXPECT_EQ(raw.body, full.substr(0, full.size() / 2));
    httplib::Client client("127.0.0.1", simulator.port());
    // httplib treats the missing bytes as a failed request.
    EXPECT_FALSE(client.Get(QuoteListTarget().c_str()));
}

// Hanging requests hold nothing else: a second one is taken while the first still hangs, and
// Stop() releases both.
TEST(SimulatorFaults, HangsUntilStop) {
    FaultOptions faults;
    faults.hang_rate = 1;
    MarketSimulator simulator(SmallMarket(), faults);
    simulator.Start();
    for (int i = 0; i < 2; ++i) {
        httplib::Client client("127.0.0.1", simulator.port());
        // A 200 ms read timeout (0 s, 200000 µs); each Get must end with a read error while the
        // server still hangs.
        client.set_read_timeout(0, 200000);
        auto result = client.Get(QuoteListTarget().c_str());
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error(), httplib::Error::Read);
    }
    // Stop must end both hanging handlers before the simulator is destroyed.
    simulator.Stop();
}

// A bounded hang frees its server thread: more hangs than the server has threads still end.
TEST(SimulatorFaults, ABoundedHangEndsWithA503) {
    FaultOptions faults;
    faults.hang_rate = 1;
    // A bounded hang of 100 ms ends in a 503 instead of lasting until Stop.
    faults.hang_ms = 100;
    MarketSimulator simulator(SmallMarket(), faults);
    simulator.Start();
    std::vector<std::thread> clients;
    std::atomic<int> unavailable{0};
    for (int i = 0; i < 80; ++i) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", simulator.port());
            // A 30 s read timeout lets every client wait out the queue of bounded hangs instead of
            // giving up early.
            client.set_read_timeout(30, 0);
            auto result = client.Get(QuoteListTarget().c_str());
            // Atomic, since all 80 threads may increment it at once.
            if (result && result->status == 503) ++unavailable;
        });
    }
    for (auto& client : clients) client.join();
    // Every hang ended with a 503; none was dropped, timed out or left unanswered.
    EXPECT_EQ(unavailable.load(), 80);
}

// One answer of a 50 % failure sequence: + answered, - HTTP 500, ? anything else.
char StatusLetter(const httplib::Result& result) {
    // A failed request, and any status other than 200 or 500, gives '?'.
    return result && result->status == 200 ? '+' : result && result->status == 500 ? '-' : '?';
}

// A fresh simulator per call, so the 32 letters depend only on the seed and the order of the
// requests.
std::string StatusSequence(std::uint64_t seed) {
    FaultOptions faults;
    faults.fail_rate = 0.5;
    faults.seed = seed;
    MarketSimulator simulator(SmallMarket(), faults);
    simulator.Start();
    httplib::Client client("127.0.0.1", simulator.port());
    std::string statuses;
    for (int i = 0; i < 32; ++i) {
        statuses += StatusLetter(client.Get(QuoteListTarget().c_str()));
    }
    return statuses;
}

TEST(SimulatorFaults, TheFaultSeedFixesTheSequence) {
    // The same seed repeats the letters and another seed changes them; at a rate of 0.5 both
    // outcomes show, and nothing but 200 or 500 does.
    const std::string first = StatusSequence(7);
    EXPECT_EQ(first, StatusSequence(7));
    EXPECT_NE(first, StatusSequence(8));
    EXPECT_NE(first.find('+'), std::string::npos);
    EXPECT_NE(first.find('-'), std::string::npos);
    EXPECT_EQ(first.find('?'), std::string::npos);
}

// A run under faults needs its universe: the quote list can be answered without faults, and
// draws none, so the other requests meet the sequence they would meet without it.
TEST(SimulatorFaults, TheQuoteListCanBeSparedTheFaults) {
    FaultOptions faults;
    faults.fail_rate = 1;
    // The quote list is exempt, while realtime requests still fail at a rate of 1.
    faults.quote_list_faults = false;
    MarketSimulator simulator(SmallMarket(), faults);
    simulator.Start();
    httplib::Client client("127.0.0.1", simulator.port());
    for (int i = 0; i < 2; ++i) {
        auto list = client.Get(QuoteListTarget().c_str());
        ASSERT_TRUE(list);
        EXPECT_EQ(list->status, 200);
        EXPECT_TRUE(list->body == Utf8ToGbk(SmallMarket().QuoteListAnswer(5)));
        auto quote = client.Get("/list=sh600000");
        ASSERT_TRUE(quote);
        EXPECT_EQ(quote->status, 500);
    }

    // Interleaving 32 exempt list requests must leave the realtime letters equal to a run where
    // every request drew: the exempt list draws nothing from the seeded sequence.
    FaultOptions half;
    half.fail_rate = 0.5;
    half.seed = 7;
    half.quote_list_faults = false;
    MarketSimulator spared(SmallMarket(), half);
    spared.Start();
    httplib::Client spared_client("127.0.0.1", spared.port());
    std::string statuses;
    for (int i = 0; i < 32; ++i) {
        auto list = spared_client.Get(QuoteListTarget().c_str());
        EXPECT_TRUE(list && list->status == 200);
        statuses += StatusLetter(spared_client.Get("/list=sh600000"));
    }
    EXPECT_EQ(statuses, StatusSequence(7));
}

// ---- life cycle ---------------------------------------------------------------------------------

TEST(SimulatorLifeCycle, StartsOnceOnAFreePortAndStopsTwice) {
    // No fault options, so every request is answered normally.
    MarketSimulator simulator(SmallMarket());
    simulator.Start();
    // Start with no port picks a free one, which `port()` then reports.
    EXPECT_GT(simulator.port(), 0);
    EXPECT_EQ(simulator.BaseUrl(), "http://127.0.0.1:" + std::to_string(simulator.port()));
    // A second Start on a running simulator is refused.
    EXPECT_THROW(simulator.Start(), std::logic_error);

    MarketSimulator rival(SmallMarket());
    // Binding a port already taken throws.
    EXPECT_THROW(rival.Start("127.0.0.1", simulator.port()), std::runtime_error);

    // Stop may be called twice; afterwards nothing accepts on the old port, so the client's
    // request fails.
    simulator.Stop();
    simulator.Stop();
    httplib::Client client("127.0.0.1", simulator.port());
    EXPECT_FALSE(client.Get(QuoteListTarget().c_str()));
}

}  // namespace
}  // namespace qelvaro::sim
