#pragma once
// The per-bar analysis: the state carried from one analysed bar to the next, and the step that
// advances it by one bar (moving averages, MACD state, trend phase, signal, distance, entry price).
#include <string_view>

#include "analysis/bars.h"
#include "analysis/macd.h"
#include "analysis/signals.h"
#include "analysis/trend.h"

namespace qelvaro {

// The values of one analysed bar.
struct BarValues {
    // Moving averages and their run counts.
    double ma5 = 0;
    double ma10 = 0;
    double ma30 = 0;
    double mean = 0;  // A, the mean of the three averages
    int rm5 = 0;      // directions of the averages
    int rm10 = 0;
    int rm30 = 0;
    int ra = 0;
    int c5 = 0;  // the close against the averages
    int c10 = 0;
    int c30 = 0;
    int ca = 0;
    // MACD state.
    double ema12 = 0;
    double ema26 = 0;
    double dif = 0;
    double dea = 0;
    double macd = 0;
    int rdif = 0;
    int rdea = 0;
    int sdif = 0;  // DIF against zero
    int x = 0;     // DIF against DEA: the cross state
    int rmacd = 0;
    // Trend phase.
    TrendPhase phase = TrendPhase::Bear;
    int phase_run = 0;
    // Bar values, each rounded to two decimals.
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    double turnover = 0;
    double change_percent = 0;
    // Trade state.
    TradeSignal signal = TradeSignal::Sell;
    int distance = 0;
};

// Everything the analysis carries from one analysed bar to the next. A new state stands before
// the first analysed bar.
struct BarAnalysisState {
    int i = 0;           // analysed bars so far
    BarValues bar;       // the bar just analysed
    BarValues previous;  // the bar it was computed from (at the first bar: the values before it)
    SignalLine signal_line;  // the newest DIF values, for DEA
    double entry_price = 0;  // E
    double last_profit = 0;  // LP, kept by the caller
    // The bar's EMA12 and EMA26 in thousandths (kNoUnits when not exactly so), for the next bar.
    std::int64_t ema12_thousandths = INT64_MIN;
    std::int64_t ema26_thousandths = INT64_MIN;
    // The bar's gain over E, with the E and the close it was worked out from: the next bar's
    // gain of the previous close, while E stays.
    double gain = 0;
    double gain_entry_price = -1;
    double gain_close = 0;
};

// How an analysis runs its bars: the period kind ("akdaily" selects the daily rules), the price
// field that chooses the entry price ("CLOSE", "MA5", "MA10", else MA30) and the decimals of DIF.
struct BarRules {
    std::string_view period_kind = "akdaily";
    std::string_view price_field = "CLOSE";
    int dif_decimals = 3;
};

// Advances `state` by the bar at `position` of `series`: after it, state.bar holds the bar's
// values and state.previous those it was computed from. A field of the bar or of its window that
// cannot be read is an Error (BarSeries::CheckBar), a zero divisor an ArithmeticError.
void AnalyseBar(BarAnalysisState& state, BarSeries& series, int position, const BarRules& rules);

}  // namespace qelvaro
