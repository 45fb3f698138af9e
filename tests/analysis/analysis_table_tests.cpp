#include "analysis/analysis_table.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/run_state.h"
#include "history_builder.h"
#include "core/round.h"

namespace qelvaro {
namespace {

using testing::BuyAndSell;
using testing::Day;
using testing::HistoryBuilder;

class AnalysisTable : public ::testing::Test {
protected:
    AnalysisTable() : target(database, "ClientDataSet1", {{"OLD", FieldType::Text, 10}}) {
        AnalysisStartDate = Day(2018, 1, 1);
        target.Append();
        target.SetField(0, std::string("before"));
        target.Post();
    }
    ~AnalysisTable() override { AnalysisStartDate = LocalNow().date; }

    void Build(const StringList& history) {
        BuildAnalysisTable(history, target, "akdaily", "CLOSE",
                           {[this](const std::string& line) { lines.push_back(line); }, [this] { ++events; }});
    }
    double Number(std::size_t row, std::size_t field) { return std::get<double>(target.Rows().at(row).at(field)); }
    std::string Text(std::size_t row, std::size_t field) {
        return std::get<std::string>(target.Rows().at(row).at(field));
    }

    MemDatabase database;
    MemTable target;
    std::vector<std::string> lines;
    int events = 0;
};

TEST_F(AnalysisTable, OneRowPerBarAndTheBackTestOfABuyAndASell) {
    const HistoryBuilder history = BuyAndSell();
    Build(history.Records());
    ASSERT_EQ(target.Fields().size(), 10u);
    EXPECT_EQ(target.Fields()[5].name, "MA20");
    const auto rows = target.Rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(history.Count()));
    EXPECT_EQ(events, history.Count());

    EXPECT_EQ(Text(0, 0), FormatDate(history.DateOf(0)));
    EXPECT_EQ(Number(0, 7), 1) << "VMA_ZQ on the first bar";
    EXPECT_EQ(Number(0, 8), Number(0, 1) >= Number(0, 6) ? 1 : -1) << "VMA_CZQ: the close against VMA";
    // MA20 holds the 30-bar average.
    double sum = 0;
    for (std::size_t i = 10; i < 40; ++i) sum += Number(i, 1);
    EXPECT_EQ(Number(39, 5), RoundDecimals(2, sum / 30));

    // Distances count from the 30th bar; the flat bar at distance −2 (bar 31) first sets an entry
    // price: no trade text before it, one on every bar from it on.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool traded = Text(i, 9).find("均线") != 0;
        EXPECT_EQ(traded, i >= 30) << "bar " << i + 1 << ": " << Text(i, 9);
    }

    ASSERT_EQ(lines.size(), 3u);
    const double gain = RoundDecimals(1, (Number(58, 1) - Number(45, 1)) * 100 / Number(45, 1));
    EXPECT_EQ(lines[0], "*日期：" + Text(45, 0) + "至" + Text(58, 0) + "共14天，获利" + FormatDecimals(gain, 2) + "%");
    EXPECT_EQ(lines[1], "*操盘次数：1;获利次数：" + std::string(gain > 0 ? "1" : "0") + ";正确率：" +
                            (gain > 0 ? "100.0" : "0.0") + "%;总盈利：" + FormatDecimals(gain, 1) + "%");
    EXPECT_EQ(lines[2], "*空仓次数：1;总盈利：0.0%");
}

TEST_F(AnalysisTable, WithoutACompletedTradeTheRateIsZero) {
    HistoryBuilder quiet(Day(2018, 1, 1));
    for (int i = 0; i < 40; ++i) quiet.AddClose(10.00);
    Build(quiet.Records());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "*操盘次数：0;获利次数：0;正确率：0.0%;总盈利：0.0%");
    EXPECT_EQ(lines[1].rfind("*空仓次数：", 0), 0u);
}

TEST_F(AnalysisTable, RecordsBeforeTheStartDateGiveNoRows) {
    AnalysisStartDate = Day(2019, 1, 1);
    Build(BuyAndSell().Records());
    EXPECT_EQ(target.RecordCount(), 0u);
    EXPECT_EQ(target.Fields().size(), 10u) << "the target takes the table's fields";
    EXPECT_TRUE(lines.empty()) << "no summary when the newest record is not analysed";
}

TEST_F(AnalysisTable, AFailureLeavesTheTargetAsItWas) {
    HistoryBuilder history = BuyAndSell();
    history.Bar(62).open = 0;  // an open of 0 after the trade ends the analysis
    history.Bar(62).low = 0;
    EXPECT_THROW(Build(history.Records()), ArithmeticError);
    ASSERT_EQ(target.RecordCount(), 1u);
    EXPECT_EQ(Text(0, 0), "before");
    EXPECT_EQ(lines.size(), 1u) << "the trade line written before stays";
}

}  // namespace
}  // namespace qelvaro
