#pragma once
// The market-wide back-test: the strategy's own trades (those the analysis table's back-test
// lines tell) over every stored stock's bars in a date range, read from the bar store alone, on
// one core; their figures, an equal-weight portfolio over them, and an HTML report.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/daily_bar.h"
#include "market/store/bar_store.h"

namespace qelvaro::backtest {

// One completed trade of one stock.
struct Trade {
    std::string code;
    std::string name;
    Date buy{};
    Date sell{};
    int days = 0;     // the analysed bars from the buy to the sell, both counted
    double gain = 0;  // percent, one decimal, as the back-test line writes it
    // The trade's return on each bar after the buy up to the sell (close over the previous close,
    // the first over the entry price, minus 1): they compound to the sell close over the entry.
    std::vector<std::pair<Date, double>> daily;
};

// The trades the analysis table's back-test completes over `history` from `start` on (the bars
// before it only feed the averages). A bar that cannot be read or a zero divisor throws Error.
std::vector<Trade> StockTrades(const DailyHistory& history, Date start, const std::string& code,
                               const std::string& name);

struct EquityPoint {
    Date date{};
    double equity = 1;  // the capital, 1 at the start
};

// Each day every open trade (bought before the day, sold on it or later) holds an equal share of
// the capital; a day without any open trade the capital stays in cash.
struct Portfolio {
    std::vector<EquityPoint> curve;  // one point per day that any trade had a bar, oldest first
    double final_return = 0;         // percent
    double max_drawdown = 0;         // percent, the largest fall from a peak (0 or more)
};

Portfolio EqualWeightPortfolio(const std::vector<Trade>& trades);

struct YearFigures {
    int trades = 0;
    int wins = 0;
    double mean_gain = 0;   // percent
    double total_gain = 0;  // percent, the sum of the trades' gains
};

struct Summary {
    int stocks = 0;         // stocks whose bars were analysed
    int failed = 0;         // stocks whose bars could not be read or analysed
    int trades = 0;
    int wins = 0;           // trades with a gain above 0
    double win_rate = 0;    // percent
    double mean_gain = 0;   // percent per trade
    double median_gain = 0;
    double mean_days = 0;
    long long bars = 0;     // bars analysed (within the range)
    int best = -1;          // index into the trades; -1 without any
    int worst = -1;
    std::map<int, YearFigures> years;  // by the sell's year
    Portfolio portfolio;
};

// The figures of `trades` (stocks, failed and bars are the caller's).
Summary Summarise(const std::vector<Trade>& trades);

// A stock's bars up to `end` as the analysis reads them, from the first of `sources` the store
// holds them from ("legacy" passed over), with the stock's name. Nothing when none holds any.
// Throws Error for rows that cannot become history records.
struct StoredHistory {
    DailyHistory history;
    std::string name;
};
std::optional<StoredHistory> ReadStoredHistory(store::BarStore& store, const std::string& code,
                                               const std::vector<std::string>& sources, Date end);

struct Options {
    Date start{};
    Date end{};
    std::string board = "所有股票";  // 所有股票, 上证A股 (6…), 深证A股 (0…), 创业板块 (3…)
    std::vector<std::string> codes;  // six digits; empty: every stock of the store's code list
    std::vector<std::string> sources;  // the history sources to read, in order ("legacy" is passed over)
};

struct Result {
    std::vector<Trade> trades;  // by stock, then by sell
    Summary summary;
};

// Reads each stock's bars up to `options.end` from the store (the first source that holds them)
// and back-tests them from `options.start`. Never asks any service.
Result RunBacktest(store::BarStore& store, const Options& options);

// The summary as text lines with Chinese labels.
std::string SummaryText(const Result& result, const Options& options);

// A self-contained HTML page: the tables, an SVG equity curve and an SVG histogram of the
// trades' returns. Throws Error when the file cannot be written.
void WriteReport(const Result& result, const Options& options, const std::filesystem::path& path);

}  // namespace qelvaro::backtest
