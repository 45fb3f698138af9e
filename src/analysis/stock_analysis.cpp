/*
 * Runs the per-stock analysis. AnalyseStock walks the history from position n-1 down to 0 and
 * feeds each bar that has its fields and a date on or after the start to AnalyseBar. The walk
 * threads one BarAnalysisState and one BarSeries through every call and records a closing trade's
 * profit in that state. Only the bar at position 0 can give strategy text. StrategyText builds
 * that text by copying the bar's values, and the previous bar's close and volume, into
 * AdviceInputs, then joining the trade-log sentence with the advice text.
 */
#include "analysis/stock_analysis.h"

#include "core/error.h"
#include "core/numbers.h"
#include "core/text.h"

namespace qelvaro {
namespace {

// A bar with fewer fields than this is passed over.

}  // namespace

std::string StrategyText(std::string_view unit, const BarAnalysisState& state) {
    const BarValues& bar = state.bar;
    AdviceInputs advice;
    // A stock, so the advice text uses the price word "股价" rather than "指数".
    advice.index = false;
    advice.unit_word = unit;
    advice.phase = bar.phase;
    advice.phase_run = bar.phase_run;
    advice.open = bar.open;
    // The previous bar's close is the divisor of the advice's price-change tests, so it matters
    // only when a remark's test reaches it.
    advice.previous_close = state.previous.close;
    advice.close = bar.close;
    advice.volume = bar.volume;
    advice.previous_volume = state.previous.volume;
    advice.ma5 = bar.ma5;
    advice.ma10 = bar.ma10;
    advice.ma30 = bar.ma30;
    advice.rdif = bar.rdif;
    advice.sdif = bar.sdif;
    advice.rdea = bar.rdea;
    advice.x = bar.x;
    return TradeLogText(unit, bar.distance, state.entry_price, bar.close) + AdviceText(advice);
}

std::optional<std::string> AnalyseStock(const DailyHistory& history, const StockAnalysisOptions& options) {
    const int n = history.Count();
    BarSeries series(history);
    BarAnalysisState state;
    std::optional<std::string> strategy;
    int k = 0;
    // k counts every record walked, skipped ones included, so progress ends at 100; with n = 200,
    // the 100th record reports 50.
    for (int p = n - 1; p >= 0; --p) {
        ++k;
        if (options.progress) options.progress(ProgressPercent(k, n));
        const DailyBar& bar = history[p];
        if (bar.field_count < kLeastAnalysedFields) continue;
        // The unreadable-date check comes before the start check, so an unreadable bar ends the
        // analysis even when it is older than the start.
        if (bar.date_form == DateForm::kUnreadable) history.ThrowUnreadable(p, kDateField);
        if (bar.date < options.start) continue;

        AnalyseBar(state, series, p, options.rules);
        // The last trade's profit, on the sell bar: from the close, or from MA5 when the close
        // is not above it.
        if (state.bar.distance == -1 && state.entry_price > 0) {
            // With entry 10, close 10.5 and MA5 10.8, x is 10.8 and the profit is (10.8 − 10) ×
            // 100 ÷ 10 = 8.
            const double x = state.bar.close > state.bar.ma5 ? state.bar.close : state.bar.ma5;
            state.last_profit = Divide((x - state.entry_price) * 100, state.entry_price);
        }
        if (options.observer) options.observer(p, state);

        // Both bounds are inclusive: with the defaults 1 and 5, a newest-bar distance of 5 gives
        // text and 6 gives none.
        if (p == 0 && options.distance_min <= state.bar.distance && state.bar.distance <= options.distance_max) {
            strategy = StrategyText(UnitWord(options.rules.period_kind), state);
        }
    }
    return strategy;
}

}  // namespace qelvaro
