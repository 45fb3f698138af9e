/*
 * Back-tests the analysis's trades over bars held in the local store. RunBacktest takes the
 * store's code list, or the given codes, on the chosen board. For each code it reads the history
 * from the first non-legacy source with rows up to the end day, and StockTrades takes the analysis
 * table's trades from the start day with each trade's daily returns. Summarise reduces all trades
 * to counts, means, a median, the best and worst trades, per-year figures and an equal-weight
 * portfolio; SummaryText prints them in Chinese.
 */
#include "screening/backtest.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "analysis/analysis_table.h"
#include "core/error.h"
#include "core/round.h"
#include "market/sources/derive.h"

namespace qelvaro::backtest {
namespace {


// A trade date that does not parse falls back to the date of the bar at that position.
Date TradeDate(const DailyHistory& history, const std::string& text, int position) {
    if (const auto date = ParseDate(text)) return *date;
    return history[position].date;
}

}  // namespace

std::vector<Trade> StockTrades(const DailyHistory& history, Date start, const std::string& code,
                               const std::string& name) {
    AnalysisTableOptions options;
    options.start = start;
    options.keep_rows = false;
    const AnalysisTable table = BuildAnalysisTable(history, options);
    std::vector<Trade> trades;
    trades.reserve(table.trades.size());
    for (const BackTestTrade& t : table.trades) {
        Trade trade{code, name, TradeDate(history, t.buy_date, t.buy_position),
                    TradeDate(history, t.sell_date, t.sell_position), t.days, t.gain, {}};
        // Returns are chained close to close, starting from the entry price: entry 10 with closes
        // 10.5 and 10.29 gives 0.05 and then -0.02.
        double previous = t.entry_price;
        // Positions count down from the one after the buy to the sell position inclusive, so later
        // days sit at lower positions.
        for (int p = t.buy_position - 1; p >= t.sell_position; --p) {
            const DailyBar& bar = history[p];
            // A bar with too few fields is skipped without moving `previous`, so the next return
            // spans the gap; a `previous` of 0 skips every later bar too.
            if (bar.field_count < kLeastAnalysedFields || previous == 0) continue;
            trade.daily.emplace_back(bar.date, bar.close / previous - 1);
            previous = bar.close;
        }
        trades.push_back(std::move(trade));
    }
    return trades;
}

Portfolio EqualWeightPortfolio(const std::vector<Trade>& trades) {
    std::vector<Date> days;
    for (const Trade& trade : trades) {
        for (const auto& [date, r] : trade.daily) days.push_back(date);
    }
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    const auto index = [&](Date date) { return std::lower_bound(days.begin(), days.end(), date) - days.begin(); };

    // Open trades per day (a difference array over the days) and the sum of their returns.
    std::vector<int> open_change(days.size() + 1, 0);
    std::vector<double> sum(days.size(), 0);
    for (const Trade& trade : trades) {
        // A trade is open from the first listed day after its buy through its sell day, which is
        // [first, last) in indices; a window that holds no listed day leaves the trade out.
        const auto first = std::upper_bound(days.begin(), days.end(), trade.buy) - days.begin();
        const auto last = std::upper_bound(days.begin(), days.end(), trade.sell) - days.begin();
        if (first >= last) continue;
        ++open_change[static_cast<std::size_t>(first)];
        --open_change[static_cast<std::size_t>(last)];
        // An open trade with no return of its own on a day adds 0 to that day's sum but still
        // counts 1 in the divisor.
        for (const auto& [date, r] : trade.daily) sum[static_cast<std::size_t>(index(date))] += r;
    }

    Portfolio portfolio;
    portfolio.curve.reserve(days.size());
    double equity = 1;
    double peak = 1;
    int open = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        open += open_change[i];
        // Equity grows each day by the mean return of the open trades: returns 0.04 and -0.02 with
        // two trades open give ×1.01. A day with no open trade leaves equity unchanged.
        if (open > 0) equity *= 1 + sum[i] / open;
        peak = std::max(peak, equity);
        // Drawdown is in percent from the running peak, which starts at 1: a peak of 1.2 and
        // equity of 0.9 give 25.
        portfolio.max_drawdown = std::max(portfolio.max_drawdown, (peak - equity) / peak * 100);
        portfolio.curve.push_back({days[i], equity});
    }
    portfolio.final_return = (equity - 1) * 100;
    return portfolio;
}

Summary Summarise(const std::vector<Trade>& trades) {
    Summary summary;
    summary.trades = static_cast<int>(trades.size());
    // With no trades only the count is set, and best and worst keep their defaults, which
    // SummaryText checks.
    if (trades.empty()) return summary;
    std::vector<double> gains;
    double total = 0;
    double days = 0;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const Trade& trade = trades[i];
        gains.push_back(trade.gain);
        total += trade.gain;
        days += trade.days;
        if (trade.gain > 0) ++summary.wins;
        if (summary.best < 0 || trade.gain > trades[static_cast<std::size_t>(summary.best)].gain) summary.best = static_cast<int>(i);
        if (summary.worst < 0 || trade.gain < trades[static_cast<std::size_t>(summary.worst)].gain) summary.worst = static_cast<int>(i);
        // Trades are grouped by the year of their sell date; a gain of exactly 0 is not counted as
        // a win, and strict comparisons keep the earliest of equal gains.
        YearFigures& year = summary.years[static_cast<int>(trade.sell.year())];
        ++year.trades;
        if (trade.gain > 0) ++year.wins;
        year.total_gain += trade.gain;
    }
    for (auto& [y, year] : summary.years) year.mean_gain = year.total_gain / year.trades;
    const double n = static_cast<double>(trades.size());
    summary.win_rate = summary.wins * 100.0 / n;
    summary.mean_gain = total / n;
    summary.mean_days = days / n;
    std::sort(gains.begin(), gains.end());
    const std::size_t m = gains.size() / 2;
    // The median is taken from the sorted gains: the gains -1, 2, 3, 5 give m = 2 and (2 + 3) ÷ 2
    // = 2.5, while three gains give the middle one.
    summary.median_gain = gains.size() % 2 == 1 ? gains[m] : (gains[m - 1] + gains[m]) / 2;
    summary.portfolio = EqualWeightPortfolio(trades);
    return summary;
}

std::optional<StoredHistory> ReadStoredHistory(store::BarStore& store, const std::string& code,
                                               const std::vector<std::string>& sources, Date end) {
    for (const std::string& source : sources) {
        // Legacy is skipped; the first other source, in the given order, that holds rows up to
        // `end` wins, and its stored previous close goes into the history.
        if (source == "legacy") continue;
        std::optional<store::StoredSeries> held = store.Read(code, source, {std::nullopt, end, 0});
        if (!held || held->rows.empty()) continue;
        sources::DailySeries series;
        series.code = code;
        series.name = held->name;
        series.previous_close = held->previous_close;
        series.rows = std::move(held->rows);
        return StoredHistory{sources::HistoryBars(series, {code, series.name, std::nullopt}), series.name};
    }
    return std::nullopt;
}

Result RunBacktest(store::BarStore& store, const Options& options) {
    std::vector<store::StoredCode> codes;
    // Given codes carry no name or board, so the name then comes from the store's rows alone.
    if (options.codes.empty()) {
        codes = store.Codes();
    } else {
        for (const std::string& code : options.codes) codes.push_back({code, "", ""});
    }
    Result result;
    int stocks = 0;
    int failed = 0;
    long long bars = 0;
    for (const store::StoredCode& entry : codes) {
        if (!store::OnBoard(options.board, entry.code)) continue;
        try {
            std::optional<StoredHistory> held = ReadStoredHistory(store, entry.code, options.sources, options.end);
            // A stock with no stored rows counts neither as analysed nor as failed; an Error from
            // one stock is counted, and the run goes on to the next.
            if (!held) continue;
            const std::string& name = held->name.empty() ? entry.name : held->name;
            std::vector<Trade> trades = StockTrades(held->history, options.start, entry.code, name);
            // Only bars dated on or after the start day are counted.
            for (const DailyBar& bar : held->history.bars) bars += bar.date >= options.start ? 1 : 0;
            result.trades.insert(result.trades.end(), std::make_move_iterator(trades.begin()),
                                 std::make_move_iterator(trades.end()));
            ++stocks;
        } catch (const Error&) {
            ++failed;
        }
    }
    result.summary = Summarise(result.trades);
    // Summarise sees only the trades, so these counts are set after it returns.
    result.summary.stocks = stocks;
    result.summary.failed = failed;
    result.summary.bars = bars;
    return result;
}

namespace {

std::string Percent(double value) { return FormatDecimals(value, 2) + "%"; }

std::string TradeText(const Trade& trade) {
    return trade.code + " " + trade.name + " " + FormatDate(trade.buy) + "至" + FormatDate(trade.sell) + " " +
           Percent(trade.gain);
}

}  // namespace

std::string SummaryText(const Result& result, const Options& options) {
    const Summary& s = result.summary;
    std::ostringstream out;
    out << "回测区间：" << FormatDate(options.start) << "至" << FormatDate(options.end) << "\n";
    out << "股票数：" << s.stocks << "（无法分析：" << s.failed << "）\n";
    out << "交易次数：" << s.trades << "\n";
    out << "获利次数：" << s.wins << "\n";
    out << "胜率：" << Percent(s.win_rate) << "\n";
    out << "平均每笔收益：" << Percent(s.mean_gain) << "\n";
    out << "每笔收益中位数：" << Percent(s.median_gain) << "\n";
    out << "平均持有天数：" << FormatDecimals(s.mean_days, 1) << "\n";
    // Best and worst are printed only when there was a trade; the win rate of each year is
    // computed here from its counts.
    if (s.best >= 0) {
        out << "最佳交易：" << TradeText(result.trades[static_cast<std::size_t>(s.best)]) << "\n";
        out << "最差交易：" << TradeText(result.trades[static_cast<std::size_t>(s.worst)]) << "\n";
    }
    out << "分年收益：\n";
    out << "年份\t交易次数\t胜率\t平均收益\t累计收益\n";
    for (const auto& [year, y] : s.years) {
        out << year << "\t" << y.trades << "\t" << Percent(y.wins * 100.0 / y.trades) << "\t" << Percent(y.mean_gain)
            << "\t" << Percent(y.total_gain) << "\n";
    }
    out << "等权组合最终收益：" << Percent(s.portfolio.final_return) << "\n";
    out << "等权组合最大回撤：" << Percent(s.portfolio.max_drawdown) << "\n";
    return out.str();
}

}  // namespace qelvaro::backtest
