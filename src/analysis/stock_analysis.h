#pragma once
// The per-stock analysis: one stock's bars walked over the analysis window, and the strategy
// text when the newest bar's signal distance lies within the user's bounds.
//
// The analysis layer is pure: typed bars in, results out; no I/O, no clock, no process-wide
// state. Failures: a bar whose fields cannot be read and a zero divisor end an analysis with an
// Error (ArithmeticError for the divisor) and no result; everything else is a return value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/bar_analysis.h"
#include "core/clock.h"
#include "core/daily_bar.h"

namespace qelvaro {

// The strategy text of the bar just analysed: its trade sentence followed by its advice text
// (for a stock, not an index).
std::string StrategyText(std::string_view unit, const BarAnalysisState& state);

struct StockAnalysisOptions {
    Date start;  // the first bar date analysed; older bars only feed the averages
    // The newest bar's signal distance for which the analysis gives its strategy text.
    int distance_min = 1;
    int distance_max = 5;
    BarRules rules;
    // After every record walked, oldest first: k × 100 ÷ n with halves to even (ProgressPercent).
    std::function<void(int percent)> progress;
    // After every analysed bar, with its position and the state after it (last trade profit
    // included).
    std::function<void(int position, const BarAnalysisState& state)> observer;
};

// Walks the bars from the oldest to the newest, analyses those dated on or after the start
// (bars without the analysed fields are passed over) and returns the strategy text (trade
// sentence and advice) when the newest bar is analysed and its distance lies within the bounds.
// A bar that cannot be read or a zero divisor ends the analysis with an Error.
std::optional<std::string> AnalyseStock(const DailyHistory& history, const StockAnalysisOptions& options);

}  // namespace qelvaro
