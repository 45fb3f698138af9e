/*
 * Runs AnalyseStock over daily histories from HistoryBuilder. It checks the strategy text returned
 * for the newest bar and, through the observer, the state of every analysed bar. The fixture turns
 * the start date, the period kind and its members distance_min, distance_max and progress into
 * StockAnalysisOptions, so a test sets those members before calling Analyse. Records are newest
 * first and DateOf(0) is the oldest bar. The tests cover the trade sentence along BuyAndSell, the
 * profit taken on a sell bar, the distance bounds that decide whether a row is written, the start
 * date, how older and skipped records feed the averages, failures and progress.
 */
#include "analysis/stock_analysis.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "core/daily_bar.h"
#include "core/error.h"
#include "core/numbers.h"
#include "history_builder.h"

namespace qelvaro {
namespace {

using testing::BuyAndSell;
using testing::Day;
using testing::EarlyBuy;
using testing::HistoryBuilder;

// The record with field `index` replaced by `value`.
std::string WithField(const std::string& record, std::size_t index, const std::string& value) {
    // Splits on commas, replaces one field and joins again; at() throws std::out_of_range when the
    // record has too few fields.
    StringList fields;
    SplitText(record, ",", fields);
    fields.at(index) = value;
    std::string joined;
    for (const auto& field : fields) joined += (joined.empty() ? "" : ",") + field;
    return joined;
}

// Runs the per-stock analysis over records as the loader gives them.
class StockAnalysisTest : public ::testing::Test {
protected:
    using Observer = std::function<void(int position, const BarAnalysisState& state)>;

    // The strategy text of the newest bar, when it is within the bounds.
    std::optional<std::string> Analyse(const StringList& history, Date start, const char* kind = "akdaily",
                                       const Observer& observer = {}) {
        // Returns no text when the newest bar is outside the distance bounds, when no record is
        // analysed, or when the newest record is skipped.
        StockAnalysisOptions options;
        options.start = start;
        options.distance_min = distance_min;
        options.distance_max = distance_max;
        options.rules.period_kind = kind;
        options.observer = observer;
        options.progress = progress;
        return AnalyseStock(ReadDailyBars(history), options);
    }

    // The strategy text with the history cut after its first `bars` bars, all of them analysed.
    std::optional<std::string> AnalyseFirst(const HistoryBuilder& builder, int bars) {
        // DateOf(0) is the oldest of the cut records, so every bar of the cut is analysed.
        return Analyse(builder.Records(bars), builder.DateOf(0));
    }

    // Wide defaults so that any newest bar writes a row unless a test narrows them.
    int distance_min = -1000;
    int distance_max = 1000;
    std::function<void(int)> progress;
};

TEST_F(StockAnalysisTest, TradeSentenceOnTheNewestBar) {
    const HistoryBuilder builder = BuyAndSell();
    const struct {
        int bars;
        const char* sentence;
    } cases[] = {
        {29, ""},                                        // no distance before the 30th bar, no entry price
        {30, ""},                                        // flat: distance -1, still no entry price
        {31, "空仓观望，距发出卖点2天；"},                // distance -2 takes this bar's close as E
        {45, "空仓观望，距发出卖点16天；"},
        {46, "★开始建仓,买点参考10.17；"},
        {48, "继续持股，距发出买点3天获利2.4%；"},        // 10.41 over 10.17
        {58, "继续持股，距发出买点13天获利10.5%；"},      // 11.24 over 10.17
        {59, "■清仓出局,参考收盘价获利8.1%；"},          // 10.99 over 10.17
        {60, "空仓观望，距发出卖点2天；"},
    };
    for (const auto& c : cases) {
        const auto text = AnalyseFirst(builder, c.bars);
        ASSERT_TRUE(text.has_value()) << c.bars;
        // The text up to the moving-average sentence is the trade sentence; when that sentence is
        // missing, find gives npos and the whole text is compared.
        EXPECT_EQ(text->substr(0, text->find("均线处于")), c.sentence) << c.bars;
    }
    // The full text of all 69 bars: the trade sentence, then the averages and the MACD parts,
    // closed by a full stop.
    EXPECT_EQ(AnalyseFirst(builder, builder.Count()),
              "空仓观望，距发出卖点11天；均线处于空头期运行3天；MACD在低位死叉运行10天，DIF向下运行11天，DEA向下运行10天。");
}

TEST_F(StockAnalysisTest, TheSellBarTakesTheLastTradeProfitFromMa5UnderTheClose) {
    const HistoryBuilder builder = BuyAndSell();
    std::vector<BarAnalysisState> states;
    Analyse(builder.Records(), builder.DateOf(0), "akdaily",
            [&](int, const BarAnalysisState& state) { states.push_back(state); });
    // Every bar of BuyAndSell is analysed from DateOf(0), so there is one state per bar.
    ASSERT_EQ(states.size(), 69u);
    // The 59th bar, the sell of case 59 in TradeSentenceOnTheNewestBar.
    const BarAnalysisState& sell = states[58];
    ASSERT_EQ(sell.bar.distance, -1);
    EXPECT_EQ(sell.bar.close, 10.99);
    EXPECT_EQ(sell.bar.ma5, 11.27);
    EXPECT_EQ(sell.entry_price, 10.17);
    // With the close of 10.99 under MA5, the profit is taken from MA5: (11.27 − 10.17) × 100 ÷
    // 10.17 ≈ 10.8, not the 8.1 % of the printed sentence.
    EXPECT_EQ(sell.last_profit, (11.27 - 10.17) * 100 / 10.17);  // from MA5: the close is below it
    EXPECT_EQ(states[57].last_profit, 0);
    // On the next bar the entry price has moved from 10.17 to that bar's close.
    EXPECT_EQ(states[59].entry_price, 10.74);  // distance -2: the close of that bar
}

TEST_F(StockAnalysisTest, HoldingOnTheThirtiethBarCountsAsTheBuy) {
    const HistoryBuilder builder = EarlyBuy();
    const auto before = AnalyseFirst(builder, 29);
    ASSERT_TRUE(before.has_value());
    // At 29 bars the distance is 0, so the text starts directly with the moving-average sentence.
    EXPECT_EQ(before->rfind("均线处于多头期运行18天", 0), 0u) << *before;  // distance 0: the advice alone
    // A thirtieth bar still holding is reported as the buy, with its close as the entry price.
    EXPECT_EQ(AnalyseFirst(builder, 30)->rfind("★开始建仓,买点参考12.45；", 0), 0u);
    EXPECT_EQ(AnalyseFirst(builder, 34)->rfind("■清仓出局,参考收盘价获利3.9%；", 0), 0u);  // rule 26
}

TEST_F(StockAnalysisTest, RowOnlyWithinTheDistanceBounds) {
    const HistoryBuilder builder = BuyAndSell();
    const struct {
        int bars;  // the newest bar's distance in brackets
        int min, max;
        bool row;
    } cases[] = {
        {48, 1, 3, true},    // (3)
        {49, 1, 3, false},   // (4)
        {46, 1, 1, true},    // (1)
        {59, 1, 5, false},   // (-1)
        {59, -1, 5, true},   // (-1)
        {29, 1, 5, false},   // (0)
        {29, 0, 5, true},    // (0)
    };
    // Both bounds are inclusive: distance 3 is kept by 1..3 and distance 4 is dropped.
    for (const auto& c : cases) {
        distance_min = c.min;
        distance_max = c.max;
        EXPECT_EQ(AnalyseFirst(builder, c.bars).has_value(), c.row) << c.bars << " " << c.min << ".." << c.max;
    }
}

TEST_F(StockAnalysisTest, OnlyRecordsFromTheStartDateAreAnalysed) {
    const HistoryBuilder builder = BuyAndSell();
    std::vector<int> counts;
    const auto observer = [&](int, const BarAnalysisState& state) { counts.push_back(state.i); };
    Analyse(builder.Records(), builder.DateOf(60), "akdaily", observer);
    // Of 69 bars, positions 60 to 68 are on or after the start date.
    EXPECT_EQ(counts.size(), 9u);  // bars 60 .. 68, the start date included
    counts.clear();
    // A start date after every record analyses nothing, calls no observer and returns no text.
    EXPECT_FALSE(Analyse(builder.Records(), Day(2019, 1, 1), "akdaily", observer).has_value());
    EXPECT_TRUE(counts.empty());
    EXPECT_FALSE(Analyse(StringList{}, builder.DateOf(0)).has_value());
}

TEST_F(StockAnalysisTest, OlderRecordsFeedTheAverages) {
    HistoryBuilder builder(Day(2018, 3, 1));
    for (int i = 0; i < 40; ++i) builder.AddClose(10);
    StringList history = builder.Records();
    // The first analysed bar (the 31st) closes at 10.005 in the record: rounded 10.01 for the
    // averages, unrounded in the exponential averages, whose previous value is the rounded close.
    history[9] = WithField(history[9], 3, "10.005");
    std::vector<BarAnalysisState> states;
    Analyse(history, builder.DateOf(30), "akdaily",
            [&](int, const BarAnalysisState& state) { states.push_back(state); });
    ASSERT_EQ(states.size(), 10u);
    const BarValues& first = states[0].bar;
    EXPECT_EQ(first.close, 10.01);
    // MA5 uses the rounded close: (10.01 + 4 × 10) ÷ 5 = 10.002, which rounds to 10.
    EXPECT_EQ(first.ma5, 10);  // 50.01 ÷ 5 = 10.002
    EXPECT_EQ(first.ema12, 10.009);
    EXPECT_EQ(first.ema26, 10.01);
    // DIF is EMA12 − EMA26: 10.009 − 10.01 = -0.001.
    EXPECT_EQ(first.dif, -0.001);
    // The previous EMA12 of the first analysed bar is the rounded close, not an average over the
    // older records.
    EXPECT_EQ(states[0].previous.ema12, 10.01);
    EXPECT_EQ(first.rm5, 1);
    EXPECT_EQ(first.rm10, 1);
    EXPECT_EQ(first.rm30, 1);
    EXPECT_EQ(first.ra, 1);
    EXPECT_EQ(first.c5, 1);
}

TEST_F(StockAnalysisTest, FirstBarPreviousValues) {
    HistoryBuilder builder(Day(2018, 3, 1));
    builder.AddClose(10, 0);
    builder.AddClose(9.9, 0);
    builder.AddClose(9.8, 500);
    std::vector<BarAnalysisState> states;
    Analyse(builder.Records(), builder.DateOf(0), "akdaily",
            [&](int, const BarAnalysisState& state) { states.push_back(state); });
    ASSERT_EQ(states.size(), 3u);
    // The first bar has no previous bar: its previous volume becomes 1 where its own volume is 0,
    // and its previous close is its own close.
    EXPECT_EQ(states[0].previous.volume, 1);   // the first bar's own volume is 0
    EXPECT_EQ(states[0].previous.close, 10);   // its own previous close
    EXPECT_EQ(states[1].previous.volume, 0);   // the bar before, whatever it is
    EXPECT_EQ(states[2].previous.volume, 0);
    // The average is over the closes seen so far: (10 + 9.9) ÷ 2 = 9.95.
    EXPECT_EQ(states[1].bar.c5, -1);           // 9.9 under the average 9.95
    EXPECT_EQ(states[0].bar.phase, TrendPhase::Bear);  // equal averages keep the phase before
    EXPECT_EQ(states[0].bar.phase_run, 1);
}

TEST_F(StockAnalysisTest, SkippedRecordsStillFeedTheAverages) {
    HistoryBuilder builder(Day(2018, 3, 1));
    for (int i = 0; i < 6; ++i) builder.AddClose(10);
    StringList history = builder.Records();
    // Placed second newest; with only five fields it is not analysed, but its close of 15 still
    // enters the averages.
    history.insert(history.begin() + 1, "2018-03-08,600789,鲁抗医药,15,15");  // five fields: not analysed
    std::vector<BarAnalysisState> states;
    Analyse(history, builder.DateOf(0), "akdaily",
            [&](int, const BarAnalysisState& state) { states.push_back(state); });
    ASSERT_EQ(states.size(), 6u);
    // The position i counts the skipped record too, so the newest of seven records is at 6.
    EXPECT_EQ(states.back().i, 6);
    EXPECT_EQ(states.back().bar.ma5, 11);  // 10 + 15 + 10 + 10 + 10
    // The previous close comes from the last analysed bar, not from the skipped record's 15.
    EXPECT_EQ(states.back().previous.close, 10);

    // A newest record that is skipped writes no row.
    history.insert(history.begin(), "2018-03-09,600789,鲁抗医药,10,10");
    // The newest record is now the short one, so no row is returned even though older bars were
    // analysed.
    EXPECT_FALSE(Analyse(history, builder.DateOf(0)).has_value());
}

TEST_F(StockAnalysisTest, FailuresEndTheAnalysisWithoutARow) {
    const HistoryBuilder buy_and_sell = BuyAndSell();
    const struct {
        const char* name;
        StringList history;
        const char* kind;
        bool arithmetic;
    } cases[] = {
        {"an open of 0 in the window",
         [&] { HistoryBuilder b = BuyAndSell(); b.Bar(40).open = 0; b.Bar(40).low = 0; return b.Records(); }(), "akdaily",
         true},
        {"no previous volume when rule 27 tests the volume",
         [&] {
             HistoryBuilder b = BuyAndSell();
             b.Bar(50).volume = 0;
             b.Bar(51).high = 11.8;  // an upper shadow of 7 %
             return b.Records();
         }(),
         "akdaily", true},
        {"no previous close on the first bar",
         [&] {
             StringList records = buy_and_sell.Records();
             // The back of a newest-first list is the oldest record, the first bar analysed here.
             records.back() = WithField(records.back(), 7, "0");
             return records;
         }(),
         "akdaily", true},
        {"no entry price when rule 38 divides by it", EarlyBuy().Records(), "akweekly", true},
        {"a close that is no number",
         [&] {
             StringList records = buy_and_sell.Records();
             // Field 3 is the close, as in OlderRecordsFeedTheAverages.
             records[3] = WithField(records[3], 3, "8.3x");
             return records;
         }(),
         "akdaily", false},
        {"a date that is no date",
         [&] {
             StringList records = buy_and_sell.Records();
             // Replaces the ten characters of the date with a month of 13.
             records[5] = "2018-13-01" + records[5].substr(10);
             return records;
         }(),
         "akdaily", false},
    };
    for (const auto& c : cases) {
        // ArithmeticError is caught first, so such an error never reaches the Error handler; any
        // other Error must come from a case marked false.
        try {
            Analyse(c.history, Day(2018, 1, 1), c.kind);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ArithmeticError&) {
            EXPECT_TRUE(c.arithmetic) << c.name;
        } catch (const Error&) {
            EXPECT_FALSE(c.arithmetic) << c.name;
        }
    }
}

TEST_F(StockAnalysisTest, ProgressOfFortyRecords) {
    HistoryBuilder builder(Day(2018, 3, 1));
    for (int i = 0; i < 40; ++i) builder.AddClose(10);
    std::vector<int> percents;
    progress = [&](int percent) { percents.push_back(percent); };
    // The start of DateOf(35) leaves five bars analysed, yet every one of the 40 records reports
    // progress.
    Analyse(builder.Records(), builder.DateOf(35));  // every record counts, analysed or not
    ASSERT_EQ(percents.size(), 40u);
    // The values are k × 100 ÷ 40 for the k-th record with halves going to the even number: 2.5 →
    // 2, 7.5 → 8, 12.5 → 12, 17.5 → 18.
    EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 8), (std::vector<int>{2, 5, 8, 10, 12, 15, 18, 20}));
    EXPECT_EQ(percents.back(), 100);
}

}  // namespace
}  // namespace qelvaro
