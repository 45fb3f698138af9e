// Markets read from data folders: the history files of every layout the history service wrote,
// and the optional saved real-time and quote-list answers.
#include <gtest/gtest.h>

#include <functional>

#include "core/gbk.h"
#include "sim/market_model.h"
#include "test_support.h"

namespace qelvaro::sim {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Every load in this file passes this fixed date as the market's today.
constexpr Date kToday = 2018y / May / 16;

// Cuts each line at its last comma and drops the rest, so "a,b,c\r\n" becomes "a,b\n". Any
// carriage return goes with the dropped column. A line with no comma is kept whole, and every
// output line ends in "\n".
std::string WithoutLastColumn(const std::string& text) {
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        out += line.substr(0, line.rfind(',')) + "\n";
        begin = end + 1;
    }
    return out;
}

// Used for the files with CRLF line ends. The expected answer is the file's bytes with every '\r'
// removed.
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::string Unchanged(const std::string& text) { return text; }

// One history file, the stock code it is stored under, and the field list to request from it.
struct LayoutCase {
    const char* file;    // under chddata_exact/
    const char* code;
    const char* fields;  // the request that produced the file
    // Maps the file's raw bytes to the exact GBK bytes the answer must equal.
    std::function<std::string(const std::string&)> expected;  // from the file's bytes
};

// A history request asking for the file's own columns gets the file back, whatever its layout.
TEST(MarketFolder, EveryHistoryLayoutComesBackAsWritten) {
    SKIP_WITHOUT_CORPUS("chddata_exact");
    // The three fullest layouts share this semicolon-separated list. The c_str() pointers in the
    // table stay valid because all15 outlives the loop.
    const std::string all15 = "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;TCAP;MCAP";
    const LayoutCase cases[] = {
        {"stockanalysis_600007_12col.csv", "600007", "TCLOSE;HIGH;LOW;TOPEN;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER",
         Unchanged},
        {"kerasstock_0600000_tclose_only.csv", "600000", "TCLOSE", WithoutCarriageReturns},
        {"stockanalyze_000001_index_12col.csv", "000001", "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;VOTURNOVER;VATURNOVER",
         Unchanged},
        {"kerasstock_0600000full.csv", "600000", all15.c_str(), WithoutCarriageReturns},
        // The newer service's trade count (always None) is not a field the simulator serves.
        {"customized_model_600030_16col.csv", "600030", all15.c_str(), WithoutLastColumn},
        {"customized_model_000001_index_16col.csv", "000001", all15.c_str(), WithoutLastColumn},
    };
    // Each case gets its own scratch folder, so the market holds exactly one stock file.
    for (const auto& c : cases) {
        testing::ScratchFolder folder;
        const std::string bytes = testing::ReadFile(testing::CorpusDir() / "chddata_exact" / c.file);
        // The file is saved as "<code>.csv", and the stock is then looked up by that same code.
        testing::WriteFile(folder.path() / (std::string(c.code) + ".csv"), bytes);
        const Market market = LoadMarketFolder(folder.path(), kToday);
        const std::string answer = HistoryAnswer(market.FindStock(c.code), std::nullopt, std::nullopt, ParseFieldList(c.fields));
        // The answer is converted to GBK before the comparison, so it must match the service's
        // bytes exactly.
        EXPECT_TRUE(Utf8ToGbk(answer) == c.expected(bytes)) << c.file;
    }
}

// Each test here copies the files it needs out of this shared corpus folder into its own scratch
// folder.
class CharlienewFolder : public ::testing::Test {
protected:
    static fs::path Folder() { return testing::CorpusDir() / "daily_history/charlienew_Finance_2017"; }
    void SetUp() override { SKIP_WITHOUT_CORPUS("daily_history/charlienew_Finance_2017"); }
};

TEST_F(CharlienewFolder, QuoteListComesFromTheNewestDay) {
    testing::ScratchFolder folder;
    // 600001 is copied along with the others so the test can check how a stock with no rows is
    // handled.
    for (const char* file : {"600000.csv", "600001.csv", "603444.csv"}) fs::copy_file(Folder() / file, folder.path() / file);
    const Market market = LoadMarketFolder(folder.path(), kToday);

    // 600001 has no rows: it has no history and no record.
    ASSERT_NE(market.FindStock("600001"), nullptr);
    EXPECT_TRUE(market.FindStock("600001")->bars.empty());
    const std::string list = market.QuoteListAnswer(3000);
    EXPECT_EQ(list.find("'600001'"), std::string::npos);
    // 2017-12-29: close 12.59, change 0.3987%, previous 12.54, open 12.52, high 12.62, low 12.51,
    // 16351826 shares, 205752875 yuan, turnover 0.0582%.
    EXPECT_NE(list.find("['600000','浦发银行',12.59,0.40,12.54,12.52,12.62,12.51,163518.26,205752875,0.06,0.88,"),
              std::string::npos)
        << list;
    // In the 600000 row checked above, volume is shown in hundreds of shares (16351826 becomes
    // 163518.26). Change and turnover are rounded to two places (0.3987 becomes 0.40, 0.0582
    // becomes 0.06).
    EXPECT_NE(list.find("['603444','吉比特',183.93,-3.11,189.83,185.10,186.86,182.22,6885.52,126620035,3.87,"),
              std::string::npos)
        << list;
    // Without realtime.txt the real-time answer is empty.
    EXPECT_EQ(market.RealtimeAnswer({"sh600000"}), "var hq_str_sh600000=\"\";\n");
}

TEST(MarketFolder, SavedRealtimeLinesAndQuoteListAreServedVerbatim) {
    SKIP_WITHOUT_CORPUS("realtime_list");
    testing::ScratchFolder folder;
    testing::WriteFile(folder.path() / "realtime.txt",
                       testing::ReadFile(testing::CorpusDir() / "realtime_list/realtime_lines_from_public_code_gbk.txt"));
    const std::string quote_list = "dataArr = [['600000','浦发银行',12.59,0.40,12.54,12.52,12.62,12.51,163518.26,205752875,0.06,0.88,1.02]];\n";
    // quote_list.txt is stored in GBK, but the answer must equal the UTF-8 text. So the loaded
    // list comes back decoded and otherwise unchanged.
    testing::WriteFile(folder.path() / "quote_list.txt", Utf8ToGbk(quote_list));
    const Market market = LoadMarketFolder(folder.path(), kToday);

    EXPECT_EQ(market.QuoteListAnswer(1, 5), quote_list);
    // One var line comes back per requested code, in request order. A code with no saved line gets
    // an empty string.
    EXPECT_EQ(market.RealtimeAnswer({"sz300068", "sh999999", "sz000002"}),
              "var hq_str_sz300068=\"南都电源,0.000,20.140,0.000,0.000,0.000,0.000,0.000,0,0.000,0,0.000,0,0.000,0,0.000,"
              "0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,2017-01-26,16:37:03,03\";\n"
              "var hq_str_sh999999=\"\";\n"
              "var hq_str_sz000002=\"\";\n");
}

// The scratch folder exists but its "absent" child does not, and loading that child path must
// throw.
TEST(MarketFolder, MissingFolderThrows) {
    testing::ScratchFolder folder;
    EXPECT_THROW(LoadMarketFolder(folder.path() / "absent", kToday), std::runtime_error);
}

}  // namespace
}  // namespace qelvaro::sim
