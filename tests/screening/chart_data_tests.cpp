// The chart's data against the analysis table of the same bars: the averages, the trades' marks
// and returns, the strategy texts; the 20-bar and volume averages against the records.
#include "screening/chart_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "analysis/analysis_table.h"
#include "core/error.h"
#include "screening/backtest.h"
#include "sim/demo_market.h"
#include "sim/market_model.h"
#include "test_files.h"

namespace qelvaro {
namespace {

Date Day(int y, unsigned m, unsigned d) { return std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}; }

// The mean of the closes (or volumes) of the `n` records from `position` back in time.
double RecordMean(const DailyHistory& history, int position, int n, bool volume) {
    double sum = 0;
    for (int p = position; p < position + n; ++p) sum += volume ? history[p].volume : history[p].close;
    return sum / n;
}

// A synthetic market put into a bar store, its stocks' histories read back as the store gives them.
struct StoredMarket {
    StoredMarket(int stocks, int days)
        : market(sim::GenerateSyntheticMarket(stocks, 11, days, Day(2019, 6, 28))), store(Filled(market, folder)) {}
    static std::filesystem::path Filled(const sim::Market& market, const testing::ScratchFolder& folder) {
        const auto path = folder.path() / "bars.sqlite";
        sim::FillStore(market, path, "tencent");
        return path;
    }
    DailyHistory History(const std::string& code) {
        auto held = backtest::ReadStoredHistory(store, code, {"tencent"}, market.today());
        EXPECT_TRUE(held);
        return held ? std::move(held->history) : DailyHistory{};
    }

    testing::ScratchFolder folder;
    sim::Market market;
    store::BarStore store;
};

TEST(ChartData, AgreesWithTheAnalysisTableOfEveryStock) {
    StoredMarket stored(8, 400);
    int trades_seen = 0;
    int open_seen = 0;
    for (const Date start : {Day(2018, 3, 1), Day(2019, 1, 2)}) {
        for (const sim::Stock& stock : stored.market.stocks()) {
            SCOPED_TRACE(stock.code + " from " + FormatDate(start));
            const DailyHistory history = stored.History(stock.code);
            ASSERT_GT(history.Count(), 0);
            AnalysisTableOptions options;
            options.start = start;
            const AnalysisTable table = BuildAnalysisTable(history, options);
            const ChartData data = BuildChartData(history, start);

            ASSERT_EQ(data.bars.size(), table.rows.size());
            ASSERT_FALSE(data.bars.empty());
            for (std::size_t i = 0; i < data.bars.size(); ++i) {
                const ChartBar& bar = data.bars[i];
                const AnalysisTableRow& row = table.rows[i];
                ASSERT_EQ(bar.date, row.date);
                EXPECT_EQ(bar.close, row.close);
                EXPECT_EQ(bar.change_percent, row.change_percent);
                EXPECT_EQ(bar.ma5, row.ma5);
                EXPECT_EQ(bar.ma10, row.ma10);
                EXPECT_EQ(bar.strategy, row.strategy);
                EXPECT_TRUE(bar.low <= std::min(bar.open, bar.close) && std::max(bar.open, bar.close) <= bar.high);
                EXPECT_TRUE(bar.phase == "多头期" || bar.phase == "调整期" || bar.phase == "筑底期" || bar.phase == "空头期");
                EXPECT_TRUE(bar.signal == "买" || bar.signal == "卖");
            }
            EXPECT_EQ(data.advice, table.rows.back().strategy);

            // Every record of the synthetic market is complete, so bar i lies at position
            // size - 1 - i; the averages reach back over the records before the start as well.
            const int oldest_analysed = static_cast<int>(data.bars.size()) - 1;
            for (int position : {0, oldest_analysed / 2, oldest_analysed}) {
                const std::size_t i = data.bars.size() - 1 - static_cast<std::size_t>(position);
                ASSERT_EQ(data.bars[i].date, history.DateText(position));
                if (position + 20 <= history.Count()) {
                    EXPECT_NEAR(data.bars[i].ma20, RecordMean(history, position, 20, false), 1e-9);
                } else {
                    EXPECT_TRUE(std::isnan(data.bars[i].ma20));
                }
                const int n = std::min(5, history.Count() - position);
                EXPECT_NEAR(data.bars[i].volume_average, RecordMean(history, position, n, true), 1e-6);
            }

            // One mark per trade line, on the bars the trade names, with its gain.
            ASSERT_EQ(data.trades.size(), table.trades.size());
            for (std::size_t t = 0; t < data.trades.size(); ++t) {
                const ChartTradeMark& mark = data.trades[t];
                const BackTestTrade& trade = table.trades[t];
                EXPECT_EQ(mark.gain, trade.gain);
                ASSERT_GE(mark.sell_index, 0);
                EXPECT_EQ(data.bars[static_cast<std::size_t>(mark.sell_index)].date, history.DateText(trade.sell_position));
                EXPECT_EQ(data.bars[static_cast<std::size_t>(mark.sell_index)].date, trade.sell_date);
                if (trade.buy_date.empty()) {
                    EXPECT_EQ(mark.buy_index, -1);
                } else {
                    ASSERT_GE(mark.buy_index, 0);
                    EXPECT_LT(mark.buy_index, mark.sell_index);
                    EXPECT_EQ(data.bars[static_cast<std::size_t>(mark.buy_index)].date, history.DateText(trade.buy_position));
                    // The buy's bar holds; the sell's bar is flat again.
                    EXPECT_EQ(data.bars[static_cast<std::size_t>(mark.buy_index)].signal, "买");
                }
                EXPECT_EQ(data.bars[static_cast<std::size_t>(mark.sell_index)].signal, "卖");
                ++trades_seen;
            }

            // A trade still held on the newest bar: its buy is marked, after the last sell, and
            // every bar from it on holds.
            if (data.open_buy_index >= 0) {
                if (!data.trades.empty()) {
                    EXPECT_GT(data.open_buy_index, data.trades.back().sell_index);
                }
                for (std::size_t i = static_cast<std::size_t>(data.open_buy_index); i < data.bars.size(); ++i) {
                    EXPECT_EQ(data.bars[i].signal, "买") << data.bars[i].date;
                }
                if (data.open_buy_index > 0) {
                    EXPECT_EQ(data.bars[static_cast<std::size_t>(data.open_buy_index) - 1].signal, "卖");
                }
                ++open_seen;
            } else if (!data.bars.empty() && data.bars.back().signal == "买") {
                // Held since before the first analysed bar, with no sell since: no buy to mark.
                EXPECT_TRUE(data.trades.empty());
            }
        }
    }
    EXPECT_GT(trades_seen, 10) << "the market should give the stocks some trades";
    EXPECT_GT(open_seen, 0) << "the market should hold some trades on the newest bar";
}

// A history with no bar from the start on gives no bars, no trades and no advice.
TEST(ChartData, NothingFromTheStartOnGivesAnEmptyChart) {
    StoredMarket stored(1, 120);
    const ChartData data = BuildChartData(stored.History(stored.market.stocks().front().code), Day(2019, 7, 1));
    EXPECT_TRUE(data.bars.empty());
    EXPECT_TRUE(data.trades.empty());
    EXPECT_TRUE(data.advice.empty());
}

// Loaded as the single-stock table loads it: over the demo market's services, named from its bar
// store's code list; a code no source knows is told, in Chinese.
TEST(ChartData, LoadsAStockOfTheDemoMarketWithItsNameAndTellsAnUnknownOne) {
    sim::DemoMarket demo = sim::StartDemoMarket(Day(2019, 6, 28));
    const sim::Stock& stock = demo.simulator->market().stocks().front();
    const ChartData data = LoadChartData(stock.code, demo.hosts, Day(2019, 1, 2));
    EXPECT_EQ(data.code, stock.code);
    EXPECT_EQ(data.name, stock.name);
    ASSERT_FALSE(data.bars.empty());
    EXPECT_EQ(data.bars.front().date.substr(0, 7), "2019-01");

    demo.hosts.store.enabled = false;
    EXPECT_TRUE(LoadChartData(stock.code, demo.hosts, Day(2019, 1, 2)).name.empty());
    try {
        LoadChartData("999999", demo.hosts, Day(2019, 1, 2));
        ADD_FAILURE() << "an unknown code loaded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "无法取得股票 999999 的日线数据");
    }
}

}  // namespace
}  // namespace qelvaro
