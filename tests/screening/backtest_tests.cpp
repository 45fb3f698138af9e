/*
 * Checks the back-test module in two ways. Synthetic markets are written into a SQLite bar store,
 * read back per stock and compared with what the analysis table and the raw stored rows give.
 * Hand-made trades are fed to the portfolio, summary and HTML report functions, with expected
 * figures worked out by hand. Each store test fills its store from `sim::GenerateSyntheticMarket`
 * before opening `store::BarStore`, so the file exists when the store reads it.
 */
#include "screening/backtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "analysis/analysis_table.h"
#include "core/error.h"
#include "core/round.h"
#include "market/sources/derive.h"
#include "sim/demo_market.h"
#include "sim/market_model.h"
#include "test_files.h"

namespace qelvaro {
namespace {

using backtest::Trade;

Date Day(int y, unsigned m, unsigned d) { return std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}; }

// Every stock of a synthetic market back-tested alone (as `backtest --codes` with one code) gives
// the very trades, win count and total that the analysis table's back-test lines write for the
// same bars and start.
TEST(Backtest, EachStockAgreesWithItsAnalysisTableLines) {
    testing::ScratchFolder folder;
    const sim::Market market = sim::GenerateSyntheticMarket(12, 5, 700, Day(2019, 6, 28));
    const auto path = folder.path() / "bars.sqlite";
    sim::FillStore(market, path, "tencent");
    store::BarStore store(path);
    // The store holds rows under "tencent" only; the back-test run and the `ReadStoredHistory`
    // call below take this same list, so both see the same bars.
    const std::vector<std::string> sources = {"legacy", "tencent"};
    int with_trades = 0;
    // Two starts make the two sides agree both on trades opened before the start and on trades
    // opened after it.
    for (const Date start : {Day(2017, 3, 1), Day(2018, 7, 2)}) {
        for (const sim::Stock& stock : market.stocks()) {
            SCOPED_TRACE(stock.code + " from " + FormatDate(start));
            backtest::Options options;
            options.start = start;
            options.end = market.today();
            options.codes = {stock.code};
            options.sources = sources;
            const backtest::Result result = backtest::RunBacktest(store, options);
            ASSERT_EQ(result.summary.stocks, 1);

            const auto held = backtest::ReadStoredHistory(store, stock.code, sources, market.today());
            ASSERT_TRUE(held);
            AnalysisTableOptions table_options;
            table_options.start = start;
            const AnalysisTable table = BuildAnalysisTable(held->history, table_options);
            // The table has one line per trade, then the summary line at index `trades.size()`
            // (checked below), then one more line that this test does not compare.
            ASSERT_EQ(table.lines.size(), result.trades.size() + 2);
            double total = 0;
            for (std::size_t i = 0; i < result.trades.size(); ++i) {
                const Trade& t = result.trades[i];
                // A trade open before the start has no buy date in its line.
                const std::string buy = table.lines[i].starts_with("*日期：至") ? "" : FormatDate(t.buy);
                EXPECT_EQ(table.lines[i], "*日期：" + buy + "至" + FormatDate(t.sell) + "共" + std::to_string(t.days) +
                                              "天，获利" + FormatDecimals(t.gain, 2) + "%");
                EXPECT_EQ(t.name, stock.name);
                total += t.gain;
                // The daily returns compound to the trade's gain (which has one decimal).
                double growth = 1;
                for (const auto& [date, r] : t.daily) {
                    EXPECT_GT(date, t.buy);
                    EXPECT_LE(date, t.sell);
                    growth *= 1 + r;
                }
                // Trade A of `HandMadeTrades` shows the rule: daily returns 0.1 and -0.2 compound
                // to 1.1 × 0.8 = 0.88, a gain of -12 %. The tolerance allows for the one-decimal
                // rounding of the gain plus floating-point slack.
                EXPECT_NEAR((growth - 1) * 100, t.gain, 0.05 + 1e-9);
            }
            const backtest::Summary& s = result.summary;
            // With no trades the win rate is not compared as stored; the table line writes 0.0 %
            // then.
            const double rate = s.trades > 0 ? s.win_rate : 0.0;
            EXPECT_EQ(table.lines[result.trades.size()],
                      "*操盘次数：" + std::to_string(s.trades) + ";获利次数：" + std::to_string(s.wins) + ";正确率：" +
                          FormatDecimals(rate, 1) + "%;总盈利：" + FormatDecimals(total, 1) + "%");
            if (s.trades > 0) {
                EXPECT_NEAR(s.mean_gain * s.trades, total, 1e-6);
                ++with_trades;
            }
        }
    }
    // 12 stocks at two starts give 24 runs, so more than half of them must trade.
    EXPECT_GT(with_trades, 12) << "the market should give most stocks some trades";
}

// The store's bars read straight into bars give the very trades that the history records of the
// same rows give, up to an end before the newest bar as well.
TEST(Backtest, BarsReadStraightFromTheStoreGiveTheTradesOfTheRecords) {
    testing::ScratchFolder folder;
    const sim::Market market = sim::GenerateSyntheticMarket(6, 11, 900, Day(2020, 3, 31));
    const auto path = folder.path() / "bars.sqlite";
    sim::FillStore(market, path, "eastmoney");
    store::BarStore store(path);
    const auto same = [](const std::vector<Trade>& a, const std::vector<Trade>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Gains are compared with `!=`, so the two read paths must produce bit-identical
            // doubles, not merely close ones.
            if (a[i].buy != b[i].buy || a[i].sell != b[i].sell || a[i].days != b[i].days || a[i].gain != b[i].gain ||
                a[i].daily != b[i].daily) {
                return false;
            }
        }
        return true;
    };
    int trades = 0;
    // The second end lies before the newest bar, so `ReadStoredHistory` must drop every later bar
    // the way the `erase_if` below does.
    for (const Date end : {market.today(), Day(2019, 8, 30)}) {
        for (const sim::Stock& stock : market.stocks()) {
            SCOPED_TRACE(stock.code + " up to " + FormatDate(end));
            const auto held = backtest::ReadStoredHistory(store, stock.code, {"tencent", "eastmoney"}, end);
            ASSERT_TRUE(held);
            // The reference path reads the raw "eastmoney" series, cuts it at `end`, turns it into
            // history records and parses them with `ReadDailyBars`.
            std::optional<store::StoredSeries> stored = store.Read(stock.code, "eastmoney");
            ASSERT_TRUE(stored);
            sources::DailySeries series{stock.code, stored->name, stored->rows, stored->previous_close};
            std::erase_if(series.rows, [&](const sources::DailyRow& row) { return row.date > end; });
            const DailyHistory records = ReadDailyBars(sources::HistoryRecords(series, {stock.code, stored->name, std::nullopt}));
            ASSERT_EQ(held->history.Count(), records.Count());
            // Index 0 is the newest kept bar; it must match across both paths and lie on or before
            // `end`.
            EXPECT_EQ(held->history[0].date, records[0].date);
            EXPECT_LE(held->history[0].date, end);
            const Date start = Day(2017, 1, 3);
            const std::vector<Trade> fast = backtest::StockTrades(held->history, start, stock.code, stock.name);
            EXPECT_TRUE(same(fast, backtest::StockTrades(records, start, stock.code, stock.name)));
            trades += static_cast<int>(fast.size());
        }
    }
    EXPECT_GT(trades, 20) << "the stocks should trade";
}

// Three trades over four days; C has no bar on the third day (suspended) and is held through it.
std::vector<Trade> HandMadeTrades() {
    // d2 follows d1 across the New Year holiday. Each trade's daily map starts the day after its
    // buy, so buy days add no return.
    const Date d0 = Day(2020, 12, 30), d1 = Day(2020, 12, 31), d2 = Day(2021, 1, 4), d3 = Day(2021, 1, 5);
    return {
        {"600001", "甲", d0, d2, 3, -12.0, {{d1, 0.1}, {d2, -0.2}}},
        {"000002", "乙", d1, d3, 3, 21.0, {{d2, 0.1}, {d3, 0.1}}},
        {"300003", "丙", d0, d3, 4, 10.0, {{d1, 0.1}, {d3, 0.0}}},
    };
}

TEST(Backtest, EqualWeightPortfolioSharesTheCapitalAmongTheOpenTrades) {
    const backtest::Portfolio p = backtest::EqualWeightPortfolio(HandMadeTrades());
    // The curve has one point per date that appears in any trade's daily returns (d1, d2, d3); d0,
    // a buy day only, gives none.
    ASSERT_EQ(p.curve.size(), 3u);
    // d1: A and C open (+10 % each); d2: A, B, C ((-20 + 10 + 0) / 3 %); d3: B and C ((10 + 0) / 2 %).
    const double e1 = 1.1, e2 = e1 * (1 - 0.1 / 3), e3 = e2 * 1.05;
    EXPECT_NEAR(p.curve[0].equity, e1, 1e-12);
    EXPECT_NEAR(p.curve[1].equity, e2, 1e-12);
    EXPECT_NEAR(p.curve[2].equity, e3, 1e-12);
    EXPECT_EQ(p.curve[1].date, Day(2021, 1, 4));
    EXPECT_NEAR(p.final_return, (e3 - 1) * 100, 1e-9);
    // The peak is e1 = 1.1 and the low after it is e2 ≈ 1.0633, a drawdown of about 3.03 %.
    EXPECT_NEAR(p.max_drawdown, (e1 - e2) / e1 * 100, 1e-9);

    // Days without any open trade leave the capital in cash; a loss from the start is a drawdown.
    const Date a = Day(2021, 3, 1), b = Day(2021, 3, 2), c = Day(2021, 3, 10), d = Day(2021, 3, 11);
    // The equity falls to 0.5 on b and climbs back to 1.0 on d. The days between b and c hold no
    // trade and add no curve point, so the curve has two points, the final return is 0 and the
    // drawdown is 50 %.
    const backtest::Portfolio gap =
        backtest::EqualWeightPortfolio({{"600001", "", a, b, 2, -50.0, {{b, -0.5}}}, {"600002", "", c, d, 2, 100.0, {{d, 1.0}}}});
    ASSERT_EQ(gap.curve.size(), 2u);
    EXPECT_NEAR(gap.final_return, 0.0, 1e-12);
    EXPECT_NEAR(gap.max_drawdown, 50.0, 1e-12);

    const backtest::Portfolio none = backtest::EqualWeightPortfolio({});
    EXPECT_TRUE(none.curve.empty());
    EXPECT_EQ(none.final_return, 0.0);
    EXPECT_EQ(none.max_drawdown, 0.0);
}

TEST(Backtest, SummaryFiguresOfHandMadeTrades) {
    std::vector<Trade> trades = HandMadeTrades();
    // A 2019 trade gives a second year. The gains are -12, 21, 10 and 4, so the total is 23 and
    // the sorted gains are -12, 4, 10, 21. The days sum to 3 + 3 + 4 + 3 = 13.
    trades.push_back({"600004", "丁", Day(2019, 5, 6), Day(2019, 5, 8), 3, 4.0, {}});
    const backtest::Summary s = backtest::Summarise(trades);
    EXPECT_EQ(s.trades, 4);
    EXPECT_EQ(s.wins, 3);
    EXPECT_DOUBLE_EQ(s.win_rate, 75.0);
    EXPECT_DOUBLE_EQ(s.mean_gain, 23.0 / 4);
    EXPECT_DOUBLE_EQ(s.median_gain, 7.0);  // between 4 and 10
    EXPECT_DOUBLE_EQ(s.mean_days, 13.0 / 4);
    // `best` and `worst` are indices into the trade list passed to `Summarise`.
    EXPECT_EQ(trades[static_cast<std::size_t>(s.best)].code, "000002");
    EXPECT_EQ(trades[static_cast<std::size_t>(s.worst)].code, "600001");
    // A and C were bought in 2020 but sold in 2021, and no 2020 entry exists, so trades are
    // grouped by the year of their sell date.
    ASSERT_EQ(s.years.size(), 2u);
    EXPECT_EQ(s.years.at(2019).trades, 1);
    EXPECT_EQ(s.years.at(2021).trades, 3);
    EXPECT_EQ(s.years.at(2021).wins, 2);
    EXPECT_DOUBLE_EQ(s.years.at(2021).total_gain, 19.0);
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search restarts one character past each match, so overlapping occurrences are counted
    // too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Backtest, ReportHoldsTheTablesAndTwoChartsWithoutScripts) {
    testing::ScratchFolder folder;
    // An empty result must still give both charts and the headings, but no trade row, year row or
    // polyline.
    for (const bool with_trades : {true, false}) {
        SCOPED_TRACE(with_trades);
        backtest::Result result;
        if (with_trades) result.trades = HandMadeTrades();
        result.summary = backtest::Summarise(result.trades);
        backtest::Options options;
        options.start = Day(2020, 1, 1);
        options.end = Day(2021, 6, 30);
        const auto path = folder.path() / "report.html";
        backtest::WriteReport(result, options, path);
        const std::string html = testing::ReadFile(path);
        EXPECT_EQ(Count(html, "<svg"), 2u);
        EXPECT_EQ(Count(html, "</svg>"), 2u);
        EXPECT_EQ(Count(html, "<script"), 0u);
        EXPECT_EQ(Count(html, "http://") + Count(html, "https://"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\""));
        EXPECT_NE(html.find("胜率"), std::string::npos);
        EXPECT_NE(html.find("分年收益"), std::string::npos);
        EXPECT_NE(html.find("最大回撤"), std::string::npos);
        EXPECT_EQ(html.find("<td>000002</td>") != std::string::npos, with_trades) << "the best trade's row";
        EXPECT_EQ(html.find("<td>2021</td>") != std::string::npos, with_trades) << "the year's row";
        EXPECT_EQ(html.find("<polyline") != std::string::npos, with_trades);
    }
    // The parent folder does not exist, and `WriteReport` reports that as an `Error` instead of
    // creating it.
    EXPECT_THROW(backtest::WriteReport({}, {}, folder.path() / "missing" / "report.html"), Error);
}

}  // namespace
}  // namespace qelvaro
