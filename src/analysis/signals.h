#pragma once
// The trade signals: the rule engine that decides per bar whether a flat trader buys or a
// holding trader sells, the signal distance, and the trade sentence.
#include <string>
#include <string_view>

#include "analysis/trend.h"

namespace qelvaro {

enum class TradeSignal {
    Buy,   // 买: holding, the last signal was a buy
    Sell,  // 卖: flat
};

// "买" or "卖".
std::string_view TradeSignalText(TradeSignal signal);

// (H − C) × 100 ÷ C when O < C, (H − O) × 100 ÷ O when O > C, 0 when O = C.
double UpperShadowPercent(double open, double close, double high);
// (O − L) × 100 ÷ O when O < C, (C − L) × 100 ÷ C when O > C, 0 when O = C.
double LowerShadowPercent(double open, double close, double low);

// Everything the rule engine reads for one bar.
struct SignalInputs {
    std::string_view period_kind;  // "akdaily" selects the daily rules
    TradeSignal previous_signal = TradeSignal::Sell;
    TrendPhase previous_phase = TrendPhase::Bear;
    TrendPhase phase = TrendPhase::Bear;
    int previous_distance = 0;  // PD
    int phase_run = 0;          // PR, this bar's
    double last_profit = 0;     // LP
    double entry_price = 0;     // E
    double open = 0;
    double previous_close = 0;
    double close = 0;
    double high = 0;
    double low = 0;
    double volume = 0;
    double previous_volume = 0;
    double turnover = 0;        // T
    double change_percent = 0;  // P
    double ma5 = 0;
    double ma10 = 0;
    double ma30 = 0;
    double mean = 0;  // A
    int rm5 = 0;
    int rm10 = 0;
    int rm30 = 0;
    int ra = 0;
    int c5 = 0;
    int c10 = 0;
    int c30 = 0;
    int ca = 0;
    int rdif = 0;
    int sdif = 0;
    int rdea = 0;
    int rmacd = 0;
    int x = 0;
};

// The bar's signal: the 46 rules in order, every rule that holds setting its result (a buy rule
// only from flat, a sell rule only from holding, an any-state rule always to 卖).
// A zero divisor reached by a rule is an ArithmeticError.
TradeSignal NextSignal(const SignalInputs& in);

// From holding: −1 on a sell, else d + 1. From flat: 1 on a buy, else d − 1.
int NextSignalDistance(int previous_distance, TradeSignal previous_signal, TradeSignal signal);

// "发出买入信号" (1), "距发出买点<d><unit>" (2 and more), "发出卖出信号" (−1),
// "距发出卖点<|d|><unit>" (0, −2 and less).
std::string SignalDistanceText(int distance, std::string_view unit_word);

// The trade sentence for a bar at `distance` with entry price E and close C; the profit
// (C − E) × 100 ÷ E is shown with one decimal. Empty while flat before any entry price.
std::string TradeLogText(std::string_view unit_word, int distance, double entry_price, double close);

}  // namespace qelvaro
