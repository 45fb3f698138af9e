/*
 * Feeds hand-built newest-first histories through BuildAnalysisTable and checks three things: the
 * rows, the summary lines passed to on_line and the number of on_record calls. The fixture's Build
 * collects every line and event into its members, so a test reads them after one Build and may
 * change start before calling it. The rows come out in time order, oldest at row 0, which is why
 * row i matches history.DateOf(i).
 */
#include "analysis/analysis_table.h"

#include <gtest/gtest.h>

#include "core/daily_bar.h"
#include "core/error.h"
#include "core/round.h"
#include "history_builder.h"

namespace qelvaro {
namespace {

using testing::BuyAndSell;
using testing::Day;
using testing::HistoryBuilder;

class AnalysisTableTest : public ::testing::Test {
protected:
    void Build(const StringList& history) {
        AnalysisTableOptions options;
        options.start = start;
        options.on_line = [this](const std::string& line) { lines.push_back(line); };
        options.on_record = [this] { ++events; };
        // ReadDailyBars parses the records once. The callbacks capture this, so lines and events
        // keep growing if Build is called again within one test.
        table = BuildAnalysisTable(ReadDailyBars(history), options);
    }
    // A row's value by the field of the window's table: 1 CLOSE, 2 ZF, 3 MA5, 4 MA10, 5 MA20 (the
    // 30-bar average), 6 VMA, 7 VMA_ZQ, 8 VMA_CZQ.
    double Number(std::size_t row, std::size_t field) {
        const AnalysisTableRow& r = table.rows.at(row);
        // The leading 0 fills index 0 so that the table's 1-based field numbers index the array
        // directly.
        const double values[] = {0, r.close, r.change_percent, r.ma5, r.ma10, r.ma30, r.mean, r.ra, r.ca};
        return values[field];
    }
    const std::string& Date(std::size_t row) { return table.rows.at(row).date; }
    const std::string& Strategy(std::size_t row) { return table.rows.at(row).strategy; }

    qelvaro::Date start = Day(2018, 1, 1);
    AnalysisTable table;
    std::vector<std::string> lines;
    int events = 0;
};

TEST_F(AnalysisTableTest, OneRowPerBarAndTheBackTestOfABuyAndASell) {
    const HistoryBuilder history = BuyAndSell();
    Build(history.Records());
    const auto& rows = table.rows;
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(history.Count()));
    EXPECT_EQ(events, history.Count());

    EXPECT_EQ(Date(0), FormatDate(history.DateOf(0)));
    // On the first bar the previous mean equals the current one, and a run from 0 with equal
    // values is 1, as NextRun's case {0, 1, 1, 1} shows.
    EXPECT_EQ(Number(0, 7), 1) << "VMA_ZQ on the first bar";
    EXPECT_EQ(Number(0, 8), Number(0, 1) >= Number(0, 6) ? 1 : -1) << "VMA_CZQ: the close against VMA";
    // MA20 holds the 30-bar average.
    double sum = 0;
    // Rows are oldest first, so row 39's 30-bar window is rows 10 to 39: row 39 itself and the 29
    // rows before it.
    for (std::size_t i = 10; i < 40; ++i) sum += Number(i, 1);
    EXPECT_EQ(Number(39, 5), RoundDecimals(2, sum / 30));

    // Distances count from the 30th bar; the flat bar at distance −2 (bar 31) first sets an entry
    // price: no trade text before it, one on every bar from it on.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row counts as traded when its strategy text does not begin with the prefix searched
        // for.
        const bool traded = Strategy(i).find("均线") != 0;
        EXPECT_EQ(traded, i >= 30) << "bar " << i + 1 << ": " << Strategy(i);
    }

    // One line for the completed trade, then the two summary lines.
    ASSERT_EQ(lines.size(), 3u);
    // Bought at row 45 (close 10.05 + 0.12 = 10.17) and sold at row 58 (11.49, then down twice by
    // 0.25 to 10.99): (10.99 − 10.17) · 100 / 10.17 ≈ 8.06, rounded to 8.1, over rows 45 to 58,
    // which is 14 days.
    const double gain = RoundDecimals(1, (Number(58, 1) - Number(45, 1)) * 100 / Number(45, 1));
    EXPECT_EQ(lines[0], "*日期：" + Date(45) + "至" + Date(58) + "共14天，获利" + FormatDecimals(gain, 2) + "%");
    EXPECT_EQ(lines[1], "*操盘次数：1;获利次数：" + std::string(gain > 0 ? "1" : "0") + ";正确率：" +
                            (gain > 0 ? "100.0" : "0.0") + "%;总盈利：" + FormatDecimals(gain, 1) + "%");
    EXPECT_EQ(lines[2], "*空仓次数：1;总盈利：0.0%");
}

TEST_F(AnalysisTableTest, WithoutACompletedTradeTheRateIsZero) {
    HistoryBuilder quiet(Day(2018, 1, 1));
    for (int i = 0; i < 40; ++i) quiet.AddClose(10.00);
    Build(quiet.Records());
    // With 40 equal closes nothing is bought, so no trade line comes out and the rate prints as
    // 0.0 with zero trades.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "*操盘次数：0;获利次数：0;正确率：0.0%;总盈利：0.0%");
    EXPECT_EQ(lines[1].rfind("*空仓次数：", 0), 0u);
}

TEST_F(AnalysisTableTest, RecordsBeforeTheStartDateGiveNoRows) {
    // Every BuyAndSell bar falls in early 2018, so the start date leaves no record to analyse.
    start = Day(2019, 1, 1);
    Build(BuyAndSell().Records());
    EXPECT_TRUE(table.rows.empty());
    EXPECT_TRUE(lines.empty()) << "no summary when the newest record is not analysed";
}

TEST_F(AnalysisTableTest, AFailureEndsItAfterTheLinesWrittenBefore) {
    HistoryBuilder history = BuyAndSell();
    // Bar 62 comes after the sell at row 58, so the trade line has been passed to on_line before
    // the zero open and low make the analysis throw.
    history.Bar(62).open = 0;  // an open of 0 after the trade ends the analysis
    history.Bar(62).low = 0;
    EXPECT_THROW(Build(history.Records()), ArithmeticError);
    EXPECT_EQ(lines.size(), 1u) << "the trade line written before stays";
}

}  // namespace
}  // namespace qelvaro
