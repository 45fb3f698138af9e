/*
 * Builds the single-stock table by walking the history from its oldest record to the newest,
 * advancing one BarAnalysisState through AnalyseBar and then running the back-test step on that
 * same state. The back-test keeps its counts in BackTest and reads the distance and entry price
 * that AnalyseBar leaves in the state. Every line goes through AddLine, so on_line sees it before
 * it is stored. Rows are copied from state.bar only when keep_rows is set.
 */
#include "analysis/analysis_table.h"

#include "analysis/stock_analysis.h"
#include "core/numbers.h"
#include "core/round.h"

namespace qelvaro {
namespace {

// DIF is rounded to two decimals in this table, where BarRules defaults to three.
constexpr int kTableDifDecimals = 2;

// The back-test carried across the bars.
struct BackTest {
    int trades = 0;
    int wins = 0;
    double total = 0;
    int flats = 0;
    double flat_total = 0;
    // A flat period's change is measured from this close: the previous close of the first analysed
    // bar, then the close of each sell.
    double reference_close = 0;
    std::string buy_date;
    std::string sell_date;
    int buy_position = -1;
    int first_position = -1;  // the first analysed bar
};

void AddLine(AnalysisTable& table, const AnalysisTableOptions& options, std::string line) {
    if (options.on_line) options.on_line(line);
    table.lines.push_back(std::move(line));
}

// Counts a buy or a sell of the bar at `position`, and writes the summary on the newest bar. The
// bar's date text is made only for a buy or a sell.
void BackTestStep(BackTest& test, BarAnalysisState& state, const DailyHistory& history, int position,
                  int previous_distance, bool newest, AnalysisTable& table, const AnalysisTableOptions& options) {
    const BarValues& bar = state.bar;
    const double e = state.entry_price;
    // Distance 1 marks a buy, which ends a flat period: the change from reference_close to the
    // previous bar's close is added in percent to one decimal, e.g. reference 10.00 and previous
    // close 10.50 add 5.0.
    if (bar.distance == 1 && e > 0) {
        ++test.flats;
        test.buy_date = history.DateText(position);
        test.buy_position = position;
        test.flat_total += RoundDecimals(
            1, Divide((state.previous.close - test.reference_close) * 100, test.reference_close));
    }
    // Distance -1 marks a sell, and E still holds the buy's entry price; e.g. E 10 and close 11
    // give a gain of 10.0, over previous_distance + 1 days.
    if (bar.distance == -1 && e > 0) {
        ++test.trades;
        test.sell_date = history.DateText(position);
        test.reference_close = bar.close;
        const double gain = RoundDecimals(1, Divide((bar.close - e) * 100, e));
        state.last_profit = gain;
        if (gain > 0) ++test.wins;
        test.total += gain;
        table.trades.push_back({test.buy_date, test.sell_date, previous_distance + 1, gain, e,
                                test.buy_position >= 0 ? test.buy_position : test.first_position, position});
        AddLine(table, options,
                "*日期：" + test.buy_date + "至" + test.sell_date + "共" + std::to_string(previous_distance + 1) +
                    "天，获利" + FormatDecimals(gain, 2) + "%");
    }
    // Only the bar at position 0 writes the summary, so a skipped newest record means no summary
    // lines.
    if (newest) {
        // With no completed trade the correctness rate is 0.0 rather than a division by zero.
        const double rate = test.trades > 0 ? static_cast<double>(test.wins) * 100 / test.trades : 0.0;
        AddLine(table, options,
                "*操盘次数：" + std::to_string(test.trades) + ";获利次数：" + std::to_string(test.wins) + ";正确率：" +
                    FormatDecimals(rate, 1) + "%;总盈利：" + FormatDecimals(test.total, 1) + "%");
        AddLine(table, options,
                "*空仓次数：" + std::to_string(test.flats) + ";总盈利：" + FormatDecimals(test.flat_total, 1) + "%");
    }
}

}  // namespace

AnalysisTable BuildAnalysisTable(const DailyHistory& history, const AnalysisTableOptions& options) {
    const std::string unit = UnitWord(options.period_kind);
    const BarRules rules{options.period_kind, options.price_field, kTableDifDecimals};
    AnalysisTable table;
    const int n = history.Count();
    BarSeries series(history);
    BarAnalysisState state;
    BackTest test;
    int k = 0;
    // Positions run from the oldest (n − 1) to the newest (0); k counts every record walked,
    // skipped ones included, for the progress.
    for (int p = n - 1; p >= 0; --p) {
        ++k;
        if (options.on_record) options.on_record();
        if (options.progress) options.progress(ProgressPercent(k, n));
        const DailyBar& bar = history[p];
        if (bar.field_count < kLeastAnalysedFields) continue;
        if (bar.date_form == DateForm::kUnreadable) history.ThrowUnreadable(p, kDateField);
        if (bar.date < options.start) continue;

        // Read before AnalyseBar overwrites state.bar: a trade's day count comes from the distance
        // of the bar before.
        const int previous_distance = state.bar.distance;
        AnalyseBar(state, series, p, rules);
        if (state.i == 1) {
            test.reference_close = state.previous.close;
            test.first_position = p;
        }
        BackTestStep(test, state, history, p, previous_distance, p == 0, table, options);
        if (options.on_bar) options.on_bar(p, state);
        if (!options.keep_rows) continue;
        const BarValues& values = state.bar;
        table.rows.push_back({history.DateText(p), values.close, values.change_percent, values.ma5, values.ma10, values.ma30,
                              values.mean, static_cast<double>(values.ra), static_cast<double>(values.ca),
                              StrategyText(unit, state)});
    }
    return table;
}

}  // namespace qelvaro
