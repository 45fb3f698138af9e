#pragma once
// The trade signals: the rule engine that decides per bar whether a flat trader buys or a
// holding trader sells, the signal distance, and the trade sentence.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "analysis/trend.h"
#include "core/numbers.h"
#include "core/round.h"

namespace qelvaro {

enum class TradeSignal {
    Buy,   // 买: holding, the last signal was a buy
    Sell,  // 卖: flat
};

// "买" or "卖".
std::string_view TradeSignalText(TradeSignal signal);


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
    // The gains of the close and of the previous close over E, (C − E) × 100 ÷ E rounded to one
    // decimal (0 while E is 0), when the caller has them at hand; NaN: worked out here.
    double gain = std::numeric_limits<double>::quiet_NaN();
    double previous_gain = std::numeric_limits<double>::quiet_NaN();
};

// (C − E) × 100 ÷ E rounded to one decimal, 0 while E is not above 0.
inline double GainOver(double entry_price, double price) {
    return entry_price > 0 ? Round(1, (price - entry_price) * 100 / entry_price) : 0;
}


// (H − C) × 100 ÷ C when O < C, (H − O) × 100 ÷ O when O > C, 0 when O = C.
inline double UpperShadowPercent(double open, double close, double high) {
    if (open < close) return Divide((high - close) * 100, close);
    if (open > close) return Divide((high - open) * 100, open);
    return 0;
}

// (O − L) × 100 ÷ O when O < C, (C − L) × 100 ÷ C when O > C, 0 when O = C.
inline double LowerShadowPercent(double open, double close, double low) {
    if (open < close) return Divide((open - low) * 100, open);
    if (open > close) return Divide((close - low) * 100, close);
    return 0;
}

// The rules are tested in the order of the strategy and every rule that holds sets its result,
// so a later rule overrides an earlier one. A rule's conditions are evaluated in the order
// written and stop at the first that fails. A buy rule tests the previous signal first, except
// the rules that divide by the previous close or the previous volume (2, 39 and 6, 27, 30, 37,
// 45): these divide first, whatever the previous signal, and test it last; rule 38 has no such
// test at all and is tested only when rule 37 has not sold.
//
// Every rule that holds sets its result (a buy rule only from flat, a sell rule only from holding,
// an any-state rule always to 卖); a zero divisor reached by a rule is an ArithmeticError. Inline:
// the analysis runs it once per bar, and its inputs then never need to be gathered in memory.
inline TradeSignal NextSignal(const SignalInputs& in) {
    const bool daily = in.period_kind == "akdaily";
    const double o = in.open;
    const double c = in.close;
    const double h = in.high;
    const double l = in.low;
    const double pc = in.previous_close;
    const double t = in.turnover;
    const double p = in.change_percent;
    const double e = in.entry_price;
    const double lp = in.last_profit;
    const double ma5 = in.ma5;
    const double ma10 = in.ma10;
    const double ma30 = in.ma30;
    const int pd = in.previous_distance;
    const int abs_pd = std::abs(pd);
    const int pr = in.phase_run;

    // Derived for every bar before any rule.
    const double us = UpperShadowPercent(o, c, h);
    const double ls = LowerShadowPercent(o, c, l);
    const double g = std::isnan(in.gain) ? GainOver(e, c) : in.gain;                      // gain of the close over E
    const double pg = std::isnan(in.previous_gain) ? GainOver(e, pc) : in.previous_gain;  // of the previous close
    const bool moving = h != l;                                   // H ≠ L
    const auto up_more_than_3 = [&] { return Divide((c - pc) * 100, pc) > 3; };
    const auto volume_more_than_doubled = [&] { return (Divide(in.volume, in.previous_volume) - 1) * 100 > 100; };

    const bool flat = in.previous_signal == TradeSignal::Sell;
    const bool holding = in.previous_signal == TradeSignal::Buy;
    TradeSignal signal = in.previous_signal;
    const auto buy = [&signal] { signal = TradeSignal::Buy; };
    const auto sell = [&signal] { signal = TradeSignal::Sell; };

    switch (in.phase) {
        case TrendPhase::Bear:
            // 1
            if (flat && in.rdea > 1 && in.rdif > 0 && moving && pr > 13 && t > 4 && abs_pd > 13 && ls > 6) buy();
            // 2
            if (c > ma30 && o < ma5 && in.x > 0 && pr < 3 && in.rdif > 0 && moving && up_more_than_3() && flat) buy();
            // 3
            if (flat && in.rdea > 1 && in.rdif > 0 && moving && pr > 13 && Divide(ma30 - ma10, ma10) < 0.03 &&
                in.c5 > 0 && in.c10 > 0 && in.rm5 > 0 && in.rm10 > 0 && abs_pd > 13)
                buy();
            // 4
            if (flat && pr > 13 && in.ra > 0 && in.ca > 0 && in.rdif > 0 && ((in.rm5 > 0 && in.rm10 > 0) || in.x > 10))
                buy();
            // 5
            if (holding && std::fabs(Divide(ma10, ma5) - 1) >= 0.03 && std::fabs(Divide(ma30, ma10) - 1) >= 0.03 &&
                c <= ma5)
                sell();
            // 6
            if (in.volume > 0 && in.previous_volume > 0 && Divide(c - pc, pc) < -0.01 && pr < 13 && holding) sell();
            // 7
            if (holding && ((in.rdea < 0 && pr < 13) || (c < ma10 && in.rdif < 0))) sell();
            break;

        case TrendPhase::Bottoming:
            // 8, daily
            if (flat && daily && in.ra > 0 && in.ca > 0 && in.rdif > 0 && ((in.rm5 > 0 && in.rm10 > 0) || in.x > 10) &&
                moving)
                buy();
            // 9, other periods
            if (flat && !daily && abs_pd > 13 && in.rdea > 0 && in.rdif > 0 && moving && in.c5 > 0 && in.c10 > 0 &&
                in.rm5 > 0 && in.rm10 > 0)
                buy();
            // 10, other periods
            if (flat && !daily && moving && ls > 5 && t > 3) buy();
            // 11
            if (holding && in.rdea < 0) sell();
            // 12
            if (holding && in.rdif < -2 && c < ma5) sell();
            // 13
            if (holding && Divide(ma10 - c, ma10) > 0.015) sell();
            // 14, any state
            if (pg - 5 > g && pg > 10 && pd < 5) sell();
            // 15
            if (holding && in.rdif > 0 && in.x > 0 && in.c5 < -2 && in.c10 < 0) sell();
            break;

        case TrendPhase::Bull:
            if (daily) {
                // 16
                if (flat && in.previous_phase == TrendPhase::Adjustment && pr == 1 && Divide(c - ma5, ma5) > 0.015 &&
                    in.ca > 0)
                    buy();
                // 17 to 20: one rule, chosen by the profit of the last trade.
                const bool rising = in.rdea > 0 && in.rdif > 0;
                if (5 < lp && lp < 8) {
                    // 17
                    if (flat && rising && in.ca > 0 && moving && in.rm5 > 0 && in.rm10 > 0 && abs_pd >= 4) buy();
                } else if (8 < lp && lp < 15) {
                    // 18
                    if (flat && rising && in.ca > 0 && moving && in.rm5 > 0 && in.rm10 > 0 && abs_pd >= 6) buy();
                } else if (lp > 15) {
                    // 19
                    if (flat && rising && moving && in.rm5 > 0 && in.rm10 > 0 && in.ca > 0 && abs_pd >= 12 &&
                        in.sdif > 0 && in.x > 0)
                        buy();
                } else {
                    // 20: LP ≤ 5, LP = 8 or LP = 15
                    if (flat && rising && pr < 5 && moving && in.rm5 > 0 && in.rm10 > 0 && in.ca > 0) buy();
                }
                // 21
                if (holding && abs_pd > 10 && g > 10 && Divide(ma5 - c, ma5) > 0.015 && c > ma30) sell();
                // 22
                if (holding && abs_pd > 10 && c < ma30) sell();
                // 23
                if (holding && g > 3 && o > ma5 && c < ma30) sell();
                // 24, any state
                if (g < pg && pg > 9 && pd > 12) sell();
                // 25
                if (holding && in.rdea == -1) sell();
                // 26
                if (holding && in.rdea > 0 && in.rdif > 0 && in.rmacd < -4) sell();
                // 27
                if (us > 6 && volume_more_than_doubled() && t > 3 && holding) sell();
                // 28
                if (holding && pg > 8 && pg > g && us > 4) sell();
                // 29
                if (holding && pg > 10 && us > 3) sell();
                // 30
                if (pg > 8 && pg > g && volume_more_than_doubled() && t > 4 && p > 4 && holding) sell();
                // 31
                if (holding && Divide(in.mean - c, in.mean) > 0.015) sell();
            } else {
                // 32
                if (flat && in.rdea > 0 && in.rdif > 0 && in.ca > 0 && moving && in.c5 > 0 && in.c10 > 0 &&
                    in.rm5 > 0 && in.rm10 > 0)
                    buy();
                // 33 (divided by MA10)
                if (holding && Divide(ma5 - c, ma10) > 0.015 && c > ma30) sell();
                // 34
                if (holding && c < ma30) sell();
                // 35
                if (holding && in.rdea == -1) sell();
                // 36
                if (holding && in.rdea > 0 && in.rdif > 0 && in.rmacd < -4) sell();
                if (us > 6 && volume_more_than_doubled() && t > 3 && holding) {
                    // 37
                    sell();
                } else if (Divide((c - e) * 100, e) > 20 && us > 5) {
                    // 38, any state
                    sell();
                }
            }
            break;

        case TrendPhase::Adjustment:
            // 39
            if (Divide(c - ma10, ma10) > 0.02 && in.rm30 > 0 && pr > 5 && in.rdif > 0 && moving && up_more_than_3() &&
                flat)
                buy();
            // 40
            if (flat && in.rdea > 0 && in.rdif > 0 && moving && pr > 3 && in.c5 > 0 && in.c10 > 0 && in.c30 > 0) buy();
            // 41
            if (holding && c < ma30) sell();
            // 42
            if (holding && Divide(ma10 - c, ma10) > 0.015 && c > ma30) sell();
            // 43
            if (holding && in.rdea == -1) sell();
            // 44
            if (holding && in.rdea > 0 && in.rdif > 0 && in.rmacd < -4) sell();
            // 45
            if (us > 6 && volume_more_than_doubled() && holding) sell();
            break;
    }
    // 46, every phase
    if (holding && t > 10 && p < 5 && pg > 5) sell();
    return signal;
}

// From holding: −1 on a sell, else d + 1. From flat: 1 on a buy, else d − 1.
inline int NextSignalDistance(int previous_distance, TradeSignal previous_signal, TradeSignal signal) {
    if (previous_signal == TradeSignal::Buy) return signal == TradeSignal::Sell ? -1 : previous_distance + 1;
    return signal == TradeSignal::Buy ? 1 : previous_distance - 1;
}

// "发出买入信号" (1), "距发出买点<d><unit>" (2 and more), "发出卖出信号" (−1),
// "距发出卖点<|d|><unit>" (0, −2 and less).
std::string SignalDistanceText(int distance, std::string_view unit_word);

// The trade sentence for a bar at `distance` with entry price E and close C; the profit
// (C − E) × 100 ÷ E is shown with one decimal. Empty while flat before any entry price.
std::string TradeLogText(std::string_view unit_word, int distance, double entry_price, double close);

}  // namespace qelvaro
