// qelvaro-cli analyse, run as a separate process against a simulator, compared with the same
// analysis run in this process.
#include <gtest/gtest.h>

#include "analysis/stock_analysis.h"
#include "cli_fixture.h"
#include "core/clock.h"
#include "core/daily_bar.h"
#include "core/error.h"
#include "core/round.h"
#include "core/text.h"
#include "market/history.h"
#include "market/hosts.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro {
namespace {

// Shared by the process run and `AnalyseHere`, so both see the same "now".
constexpr const char* kNow = "2018-05-14T20:00:00";  // after the market day: no real-time record

// qelvaro-cli analyse with the clock after the market day, its settings file's filter section
// given.
class CliAnalyse : public CliTest {
protected:
    // `AnalyseHere` sets the in-process clock. Clearing it here keeps later tests in this process
    // from seeing `kNow`.
    void TearDown() override { SetLocalNowForTesting(std::nullopt); }

    Outcome Run(const std::string& args) { return CliTest::Run("analyse " + args, kNow); }
    void WriteConfig(const std::string& base_url, const std::string& options) {
        // The options go under the [RXGOPT] section, after the hosts section that `CliTest`
        // writes.
        CliTest::WriteConfig(base_url, "[RXGOPT]\n" + options);
    }
};

// The same analysis in this process: its row (or nothing) and its analysed bars.
struct Expected {
    // Absent when `AnalyseStock` returns nothing or throws an `Error`.
    std::optional<std::string> row;
    std::vector<std::pair<std::string, BarAnalysisState>> bars;  // date and state
};

// Loads the simulator's daily history from two months before `start` up to today by the fixed
// clock. It then runs `AnalyseStock` with the same start and distance bounds as the CLI,
// collecting every analysed bar through the observer.
Expected AnalyseHere(const std::string& base_url, const std::string& code, const std::string& name, Date start,
                     int min, int max) {
    const ServiceHosts hosts = LegacyServiceHosts(base_url);
    // This must come before `LocalNow()` on the next line, which sets the end date of the loaded
    // history.
    SetLocalNowForTesting(ParseDateTime(kNow));
    bool loaded = true;
    const DailyHistory history =
        LoadDailyHistory(hosts, HttpFetcher(hosts), code, AddMonths(start, -2), LocalNow().date, loaded);
    StockAnalysisOptions options;
    options.start = start;
    options.distance_min = min;
    options.distance_max = max;
    Expected expected;
    // Captures `expected` and `history` by reference. Each call appends the bar's date text and
    // its full state, in the order the analysis visits them.
    options.observer = [&](int position, const BarAnalysisState& state) {
        expected.bars.emplace_back(history.DateText(position), state);
    };
    // An `Error` leaves `row` empty, which the tests treat the same as no row.
    try {
        if (const auto strategy = AnalyseStock(history, options)) expected.row = code + "\t" + name + "\t" + *strategy;
    } catch (const Error&) {
    }
    return expected;
}

TEST_F(CliAnalyse, PrintsTheRowAndEveryAnalysedBar) {
    sim::MarketSimulator simulator(sim::GenerateSyntheticMarket(6, 11, 300, std::chrono::year{2018} / 5 / 14));
    simulator.Start();
    // An empty filter section, so only the command-line flags decide.
    WriteConfig(simulator.BaseUrl(), "");
    for (const auto& stock : simulator.market().stocks()) {
        const Outcome outcome =
            Run(stock.code + " --name " + stock.name + " --start 2018-01-02 --min -1000 --max 1000 --trace " + Config());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        const Expected expected = AnalyseHere(simulator.BaseUrl(), stock.code, stock.name,
                                              std::chrono::year{2018} / 1 / 2, -1000, 1000);
        StringList lines;
        SetListText(lines, outcome.out);
        // One header line, one line per bar and the final row.
        ASSERT_EQ(lines.size(), expected.bars.size() + 2) << stock.code;  // header, bars, row
        EXPECT_EQ(lines.front(),
                  "date\ti\tclose\tMA5\tMA10\tMA30\tA\trM5\trM10\trM30\trA\tc5\tc10\tc30\tcA\tEMA12\tEMA26\tDIF\tDEA\t"
                  "MACD\trDIF\trDEA\tsDIF\tX\trMACD\tphase\tphase run\tsignal\tdistance\tE\tLP");
        ASSERT_TRUE(expected.row.has_value());
        EXPECT_EQ(lines.back(), *expected.row);
        StringList columns;
        for (std::size_t b = 0; b < expected.bars.size(); ++b) {
            SplitText(lines[b + 1], "\t", columns);
            // 31 columns, the same count as the header fields.
            ASSERT_EQ(columns.size(), 31u) << lines[b + 1];
            const auto& [date, state] = expected.bars[b];
            EXPECT_EQ(columns[0], date);
            EXPECT_EQ(columns[1], std::to_string(state.i));
            // The checks below take columns by their header position: 2 close, 18 DEA, 23 X, 25
            // phase, 27 signal, 28 distance, 29 E and 30 LP.
            EXPECT_EQ(columns[2], ShortestText(state.bar.close));
            EXPECT_EQ(columns[18], ShortestText(state.bar.dea));
            EXPECT_EQ(columns[23], std::to_string(state.bar.x));
            EXPECT_EQ(columns[25], TrendPhaseText(state.bar.phase));
            EXPECT_EQ(columns[27], TradeSignalText(state.bar.signal));
            EXPECT_EQ(columns[28], std::to_string(state.bar.distance));
            EXPECT_EQ(columns[29], ShortestText(state.entry_price));
            EXPECT_EQ(columns[30], ShortestText(state.last_profit));
        }
        // `columns` still holds the last bar's split. Dates are YYYY-MM-DD, so comparing the
        // strings compares the dates.
        EXPECT_GE(columns[0], "2018-05-11");
    }
}

TEST_F(CliAnalyse, DefaultsComeFromTheSettings) {
    sim::MarketSimulator simulator(sim::GenerateSyntheticMarket(8, 5, 300, std::chrono::year{2018} / 5 / 14));
    simulator.Start();
    // QSRQ, MDA and MDB supply the start and the distance bounds when no flags are given.
    // `AnalyseHere` below uses the same 2018-03-01, -3 and 4.
    WriteConfig(simulator.BaseUrl(), "QSRQ=2018-03-01\nMDA=-3\nMDB=4\n");
    for (const auto& stock : simulator.market().stocks()) {
        const Outcome outcome = Run(stock.code + " --trace " + Config());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        const Expected expected = AnalyseHere(simulator.BaseUrl(), stock.code, "", std::chrono::year{2018} / 3 / 1, -3, 4);
        StringList lines;
        SetListText(lines, outcome.out);
        // The header appears because of `--trace`. The row line appears only when the in-process
        // analysis produced one.
        ASSERT_EQ(lines.size(), expected.bars.size() + 1 + (expected.row ? 1 : 0)) << stock.code;
        if (!expected.bars.empty()) {
            EXPECT_GE(expected.bars.front().first, "2018-03-01");
        }
        if (expected.row) {
            EXPECT_EQ(lines.back(), *expected.row);
        }
    }
}

TEST_F(CliAnalyse, NoRowPrintsNothing) {
    sim::MarketSimulator simulator(sim::GenerateSyntheticMarket(3, 5, 300, std::chrono::year{2018} / 5 / 14));
    simulator.Start();
    WriteConfig(simulator.BaseUrl(), "");
    const std::string code = simulator.market().stocks().front().code;
    // Without `--trace` and with no row, a successful run prints nothing at all.
    const Outcome outcome = Run(code + " --start 2019-01-01 " + Config());  // after the newest record
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
}

TEST_F(CliAnalyse, BadArgumentsExitWithTwoAndSayWhyInChinese) {
    // Only the last case passes `--config`, so only it reads the bad MDA and fails with 设置错误. The
    // others fail on their arguments first.
    std::ofstream(dir_ / "ConSetIni.DLL") << "[RXGOPT]\nMDA=abc\n";
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"", "参数错误"},
        {"60078", "参数错误"},
        {"600789 --start 2018-13-01", "参数错误"},
        {"600789 --start", "参数错误"},
        {"600789 --min x", "参数错误"},
        {"600789 --max 1.5", "参数错误"},
        {"600789 --bogus", "参数错误"},
        {"600789 600790", "参数错误"},
        {"600789 --max 5 " + Config(), "设置错误"},  // MDA is no integer
    };
    for (const auto& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exit_code, 2) << c.args;
        EXPECT_TRUE(outcome.out.empty()) << c.args;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << c.args << ": " << outcome.err;
    }
}

}  // namespace
}  // namespace qelvaro
