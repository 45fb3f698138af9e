/*
 * Tests the per-bar trading rules: candle shadow percentages, NextSignal over a table of numbered
 * rules, the signed count of bars since the last signal, and the texts built from that count and
 * the entry price. Each rule case starts from a quiet bar that keeps the previous signal, applies
 * one change that makes the rule turn the signal and then a second change on top of it that breaks
 * a single condition. Further tests check that buy rules act only when flat and sell rules only
 * when holding, apart from rules 14, 24 and 38. They also check that a zero divisor throws
 * ArithmeticError only when the evaluation actually reaches it.
 */
#include "analysis/signals.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace qelvaro {
namespace {

// Short names so the rule table below stays readable; kSell as the previous signal means flat and
// kBuy means holding.
constexpr TradeSignal kBuy = TradeSignal::Buy;
constexpr TradeSignal kSell = TradeSignal::Sell;
constexpr TrendPhase kBull = TrendPhase::Bull;
constexpr TrendPhase kAdjustment = TrendPhase::Adjustment;
constexpr TrendPhase kBottoming = TrendPhase::Bottoming;
constexpr TrendPhase kBear = TrendPhase::Bear;

// The expected values show that each shadow is measured over the body edge it hangs from. Rising
// 10 → 12 with high 13 gives (13 − 12) ÷ 12 × 100 for the upper shadow, and (10 − 9) ÷ 10 × 100 =
// 10 below the open. A candle with open equal to close gives 0 for both, whatever its high and
// low.
TEST(ShadowPercent, ByTheColourOfTheCandle) {
    const struct {
        double open, close, high, low, upper, lower;
    } cases[] = {
        {10, 12, 13, 9, 100.0 / 12, 10},  // rising: shadows over the close and the open
        {12, 10, 13, 9, 100.0 / 12, 10},  // falling: over the open and the close
        {10, 10, 13, 9, 0, 0},
    };
    // EXPECT_DOUBLE_EQ allows for the last-bit error of 100.0 ÷ 12 against the percentage computed
    // from prices.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(UpperShadowPercent(c.open, c.close, c.high), c.upper);
        EXPECT_DOUBLE_EQ(LowerShadowPercent(c.open, c.close, c.low), c.lower);
    }
    // The lower edge of a rising body is its open, so an open of 0 is the divisor here.
    EXPECT_THROW(LowerShadowPercent(0, 5, 0), ArithmeticError);  // an open of 0 under a close
    EXPECT_THROW(LowerShadowPercent(5, 0, 0), ArithmeticError);  // a close of 0 under an open
}

// A bar on which no rule holds: flat averages, no run counts, small shadows, an entry price
// at the close.
SignalInputs QuietBar(TrendPhase phase, const char* kind, TradeSignal previous) {
    // Default-constructed members not set below, such as the run counts and previous_distance,
    // keep whatever SignalInputs gives them; the rule tables count on those defaults satisfying no
    // rule.
    SignalInputs in;
    in.period_kind = kind;
    in.previous_signal = previous;
    in.previous_phase = phase;
    in.phase = phase;
    // Five bars into the phase: rule 6 and rule 7 are broken by 13, rule 16 needs 1, rule 20 is
    // broken by 5 and rule 39 by 5 too, so 5 is neutral for all of them.
    in.phase_run = 5;
    // Entry equal to the close gives a profit of 0 %, and a nonzero entry keeps rule 38's division
    // valid.
    in.entry_price = 10;
    in.open = 10;
    in.previous_close = 10;
    in.close = 10;
    // High and low 1 % away from a flat body keep both shadows at 0, since open equals close.
    in.high = 10.1;
    in.low = 9.9;
    // Equal volumes give a ratio of 1 to the previous bar; rule 45 holds at 2500 (2.5 times) and
    // fails at 2000 (2 times).
    in.volume = 1000;
    in.previous_volume = 1000;
    in.turnover = 1;
    in.ma5 = 10;
    in.ma10 = 10;
    in.ma30 = 10;
    in.mean = 10;
    return in;
}

// One row of kRules. QuietBar uses phase, kind and previous to build the starting bar, and rule
// appears only in failure messages. holds and fails run in that order on the same inputs, so fails
// changes just one value of the bar that holds built.
struct RuleCase {
    int rule;
    TrendPhase phase;
    const char* kind;
    TradeSignal previous;
    void (*holds)(SignalInputs&);   // makes the rule hold
    void (*fails)(SignalInputs&);   // then breaks one of its conditions
};

// Candles used by several rules.
void RisingWithLongUpperShadow(SignalInputs& in) {  // upper shadow 6.67 %
    // Rising, so the upper shadow is measured over the close: (11.2 − 10.5) ÷ 10.5 × 100 = 6.67.
    // Rules 27, 37 and 45 add volume and turnover to this candle.
    in.open = 10;
    in.close = 10.5;
    in.high = 11.2;
}

// Rows are grouped by phase and period kind. A previous signal of kSell marks a buy rule tried
// from flat, and kBuy marks a sell rule tried while holding. The kind strings are passed to
// SignalInputs::period_kind unchanged.
const RuleCase kRules[] = {
    // Bear phase.
    {1, kBear, "akdaily", kSell,
     [](SignalInputs& in) { in.rdea = 2; in.rdif = 1; in.phase_run = 14; in.turnover = 5; in.previous_distance = -14;
                            // Rising from 10 to 10.5 with a low of 9.3 gives a lower shadow of 7 %
                            // under the open; turnover 5 holds and 4 fails.
                            in.close = 10.5; in.high = 10.6; in.low = 9.3; },
     [](SignalInputs& in) { in.turnover = 4; }},
    {2, kBear, "akdaily", kSell,
     [](SignalInputs& in) { in.close = 10.5; in.open = 9.9; in.high = 10.6; in.low = 9.9; in.x = 3; in.phase_run = 2; in.rdif = 1; },
     [](SignalInputs& in) { in.previous_close = 10.2; }},
    {3, kBear, "akdaily", kSell,
     [](SignalInputs& in) { in.rdea = 2; in.rdif = 1; in.phase_run = 14; in.ma30 = 10.2; in.c5 = 1; in.c10 = 1; in.rm5 = 1;
                            // Fourteen bars since the last sell hold (previous_distance -14) and
                            // thirteen fail.
                            in.rm10 = 1; in.previous_distance = -14; },
     [](SignalInputs& in) { in.previous_distance = -13; }},
    {4, kBear, "akdaily", kSell,
     [](SignalInputs& in) { in.phase_run = 14; in.ra = 1; in.ca = 1; in.rdif = 1; in.rm5 = 1; in.rm10 = 1; },
     [](SignalInputs& in) { in.rm10 = 0; }},
    {5, kBear, "akdaily", kBuy, [](SignalInputs& in) { in.ma10 = 10.5; in.ma30 = 11; },
     [](SignalInputs& in) { in.close = 10.01; }},
    {6, kBear, "akdaily", kBuy, [](SignalInputs& in) { in.close = 9.8; in.low = 9.7; },
     [](SignalInputs& in) { in.phase_run = 13; }},
    {7, kBear, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = -1; }, [](SignalInputs& in) { in.phase_run = 13; }},
    // Bottoming phase.
    {8, kBottoming, "akdaily", kSell,
     [](SignalInputs& in) { in.ra = 1; in.ca = 1; in.rdif = 1; in.rm5 = 1; in.rm10 = 1; },
     [](SignalInputs& in) { in.high = 10; in.low = 10; }},
    {9, kBottoming, "akweekly", kSell,
     [](SignalInputs& in) { in.previous_distance = -14; in.rdea = 1; in.rdif = 1; in.c5 = 1; in.c10 = 1; in.rm5 = 1; in.rm10 = 1; },
     [](SignalInputs& in) { in.c10 = 0; }},
    {10, kBottoming, "akweekly", kSell,
     [](SignalInputs& in) { in.close = 10.5; in.high = 10.6; in.low = 9.4; in.turnover = 4; },
     [](SignalInputs& in) { in.turnover = 3; }},
    {11, kBottoming, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = -1; }, [](SignalInputs& in) { in.rdea = 0; }},
    {12, kBottoming, "akdaily", kBuy, [](SignalInputs& in) { in.rdif = -3; in.close = 9.9; in.low = 9.8; },
     [](SignalInputs& in) { in.rdif = -2; }},
    {13, kBottoming, "akdaily", kBuy, [](SignalInputs& in) { in.close = 9.8; in.low = 9.7; },
     [](SignalInputs& in) { in.close = 9.9; }},
    {14, kBottoming, "akdaily", kBuy,
     [](SignalInputs& in) { in.previous_close = 11.2; in.close = 10.6; in.high = 10.7; in.previous_distance = -3; },
     [](SignalInputs& in) { in.previous_distance = 5; }},
    {15, kBottoming, "akdaily", kBuy, [](SignalInputs& in) { in.rdif = 1; in.x = 1; in.c5 = -3; in.c10 = -1; },
     [](SignalInputs& in) { in.c5 = -2; }},
    // Bull phase, daily.
    {16, kBull, "akdaily", kSell,
     [](SignalInputs& in) { in.previous_phase = kAdjustment; in.phase_run = 1; in.close = 10.2; in.high = 10.3; in.ca = 1; },
     [](SignalInputs& in) { in.phase_run = 2; }},
    {17, kBull, "akdaily", kSell,
     [](SignalInputs& in) { in.last_profit = 6; in.rdea = 1; in.rdif = 1; in.ca = 1; in.rm5 = 1; in.rm10 = 1; in.previous_distance = -4; },
     [](SignalInputs& in) { in.previous_distance = -3; }},
    {18, kBull, "akdaily", kSell,
     [](SignalInputs& in) { in.last_profit = 9; in.rdea = 1; in.rdif = 1; in.ca = 1; in.rm5 = 1; in.rm10 = 1; in.previous_distance = -6; },
     [](SignalInputs& in) { in.previous_distance = -5; }},
    {19, kBull, "akdaily", kSell,
     [](SignalInputs& in) { in.last_profit = 16; in.rdea = 1; in.rdif = 1; in.ca = 1; in.rm5 = 1; in.rm10 = 1;
                            // Rule 19 pairs a last profit of 16 with fourteen conditions, among
                            // them twelve bars since the sell; setting x to 0 alone breaks it.
                            in.previous_distance = -12; in.sdif = 1; in.x = 1; },
     [](SignalInputs& in) { in.x = 0; }},
    {20, kBull, "akdaily", kSell,
     [](SignalInputs& in) { in.last_profit = 5; in.rdea = 1; in.rdif = 1; in.phase_run = 4; in.ca = 1; in.rm5 = 1; in.rm10 = 1; },
     [](SignalInputs& in) { in.phase_run = 5; }},
    {21, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { in.previous_distance = 11; in.close = 11.2; in.high = 11.3; in.ma5 = 11.5; },
     [](SignalInputs& in) { in.previous_distance = 10; }},
    {22, kBull, "akdaily", kBuy, [](SignalInputs& in) { in.previous_distance = 11; in.close = 9.9; in.low = 9.8; },
     [](SignalInputs& in) { in.previous_distance = 10; }},
    {23, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { in.ma30 = 10.5; in.close = 10.4; in.open = 10.45; in.high = 10.5; in.low = 10.3; },
     [](SignalInputs& in) { in.open = 10; }},
    {24, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { in.previous_close = 11; in.close = 10.5; in.high = 10.6; in.previous_distance = 13; },
     [](SignalInputs& in) { in.previous_distance = 12; }},
    {25, kBull, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = -1; }, [](SignalInputs& in) { in.rdea = 0; }},
    {26, kBull, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = 1; in.rdif = 1; in.rmacd = -5; },
     [](SignalInputs& in) { in.rmacd = -4; }},
    {27, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.volume = 2500; in.turnover = 4; },
     [](SignalInputs& in) { in.turnover = 3; }},
    {28, kBull, "akdaily", kBuy, [](SignalInputs& in) { in.previous_close = 10.9; in.close = 10.5; in.high = 11; },
     [](SignalInputs& in) { in.high = 10.9; }},
    {29, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { in.previous_close = 11.1; in.open = 11; in.close = 11.2; in.high = 11.6; },
     [](SignalInputs& in) { in.high = 11.5; }},
    {30, kBull, "akdaily", kBuy,
     [](SignalInputs& in) { in.previous_close = 10.9; in.close = 10.5; in.high = 10.5; in.volume = 2500; in.turnover = 5;
                            // The close of 10.5 is under the previous 10.9, and the high equals
                            // the close, so there is no upper shadow; a change of 5 % holds and 4
                            // % fails.
                            in.change_percent = 5; },
     [](SignalInputs& in) { in.change_percent = 4; }},
    {31, kBull, "akdaily", kBuy, [](SignalInputs& in) { in.close = 9.8; in.low = 9.7; },
     [](SignalInputs& in) { in.close = 9.9; }},
    // Bull phase, other periods.
    {32, kBull, "akweekly", kSell,
     [](SignalInputs& in) { in.rdea = 1; in.rdif = 1; in.ca = 1; in.c5 = 1; in.c10 = 1; in.rm5 = 1; in.rm10 = 1; },
     [](SignalInputs& in) { in.c5 = 0; }},
    {33, kBull, "akweekly", kBuy, [](SignalInputs& in) { in.ma5 = 10.5; in.close = 10.3; in.high = 10.4; },
     [](SignalInputs& in) { in.ma10 = 14; }},  // 0.2 ÷ 10.5 would still hold; 0.2 ÷ 14 does not
    {34, kBull, "akweekly", kBuy, [](SignalInputs& in) { in.close = 9.9; in.low = 9.8; },
     [](SignalInputs& in) { in.close = 10; }},
    {35, kBull, "60", kBuy, [](SignalInputs& in) { in.rdea = -1; }, [](SignalInputs& in) { in.rdea = 0; }},
    {36, kBull, "akmonthly", kBuy, [](SignalInputs& in) { in.rdea = 1; in.rdif = 1; in.rmacd = -5; },
     [](SignalInputs& in) { in.rmacd = -4; }},
    {37, kBull, "akweekly", kBuy,
     [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.volume = 2500; in.turnover = 4; },
     [](SignalInputs& in) { in.turnover = 3; }},
    {38, kBull, "akweekly", kBuy, [](SignalInputs& in) { in.close = 12.5; in.open = 12; in.high = 13.2; },
     [](SignalInputs& in) { in.high = 13.1; }},
    // Adjustment phase.
    {39, kAdjustment, "akdaily", kSell,
     [](SignalInputs& in) { in.close = 10.5; in.high = 10.6; in.rm30 = 1; in.phase_run = 6; in.rdif = 1; },
     [](SignalInputs& in) { in.phase_run = 5; }},
    {40, kAdjustment, "akdaily", kSell,
     [](SignalInputs& in) { in.rdea = 1; in.rdif = 1; in.phase_run = 4; in.c5 = 1; in.c10 = 1; in.c30 = 1; },
     [](SignalInputs& in) { in.c30 = 0; }},
    {41, kAdjustment, "akdaily", kBuy, [](SignalInputs& in) { in.close = 9.9; in.low = 9.8; },
     [](SignalInputs& in) { in.close = 10; }},
    {42, kAdjustment, "akdaily", kBuy, [](SignalInputs& in) { in.ma10 = 10.5; in.close = 10.3; in.high = 10.4; },
     [](SignalInputs& in) { in.close = 10.4; }},
    {43, kAdjustment, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = -1; }, [](SignalInputs& in) { in.rdea = 0; }},
    {44, kAdjustment, "akdaily", kBuy, [](SignalInputs& in) { in.rdea = 1; in.rdif = 1; in.rmacd = -5; },
     [](SignalInputs& in) { in.rmacd = -4; }},
    {45, kAdjustment, "akdaily", kBuy, [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.volume = 2500; },
     [](SignalInputs& in) { in.volume = 2000; }},
    // Every phase.
    {46, kBear, "akdaily", kBuy,
     [](SignalInputs& in) { in.turnover = 11; in.change_percent = 4; in.previous_close = 10.6; in.open = 10.6;
                            // Tested in the bear phase only: turnover 11 with a change of 4 %
                            // holds and 5 % fails, on a flat-bodied bar with 1 % shadows.
                            in.close = 10.6; in.high = 10.7; in.low = 10.5; },
     [](SignalInputs& in) { in.change_percent = 5; }},
};

// The ASSERT on the quiet bar stops the loop at the first row whose starting bar already turns the
// signal, because every later step of that row would be meaningless.
TEST(NextSignal, EachRuleAloneTurnsTheSignal) {
    for (const auto& c : kRules) {
        SignalInputs in = QuietBar(c.phase, c.kind, c.previous);
        ASSERT_EQ(NextSignal(in), c.previous) << "rule " << c.rule << ": the quiet bar";
        c.holds(in);
        // The expected signal is the opposite of the previous one: a buy rule buys, a sell rule
        // sells.
        EXPECT_EQ(NextSignal(in), c.previous == kBuy ? kSell : kBuy) << "rule " << c.rule << " holds";
        c.fails(in);
        EXPECT_EQ(NextSignal(in), c.previous) << "rule " << c.rule << " with one condition broken";
    }
}

// Each rule's inputs are applied in the opposite state: a buy rule's conditions while holding, or
// a sell rule's while flat, must leave the signal as it was.
TEST(NextSignal, ABuyRuleNeedsFlatAndASellRuleNeedsHolding) {
    for (const auto& c : kRules) {
        // These three rules turn the signal in either state, so they have no opposite state to
        // test.
        if (c.rule == 14 || c.rule == 24 || c.rule == 38) continue;  // any state
        SignalInputs in = QuietBar(c.phase, c.kind, c.previous == kBuy ? kSell : kBuy);
        c.holds(in);
        EXPECT_EQ(NextSignal(in), in.previous_signal) << "rule " << c.rule;
    }
}

TEST(NextSignal, AnAnyStateRuleTurnsABuyOfTheSameBarBackIntoSell) {
    // Flat, bottoming, daily: rule 8 buys; the previous close 12 % and the close 6 % above the
    // entry price with a previous distance of -3 make rule 14 sell again.
    SignalInputs in = QuietBar(kBottoming, "akdaily", kSell);
    in.ra = 1;
    in.ca = 1;
    in.rdif = 1;
    in.rm5 = 1;
    in.rm10 = 1;
    in.close = 10.6;
    in.high = 10.7;
    ASSERT_EQ(NextSignal(in), kBuy);
    // Rule 8's conditions still hold after these two changes, so the sell shows that rule 14 is
    // evaluated after the buy decision of the same bar and overrides it.
    in.previous_close = 11.2;
    in.previous_distance = -3;
    EXPECT_EQ(NextSignal(in), kSell);
}

// The phase run of 4 and the rest make rule 20's conditions true. The cases show the signal
// turning at -3, 5, 8 and 15 and staying flat at 5.5, 8.5 and 15.5, so the last profit alone
// decides whether these conditions are used.
TEST(NextSignal, TheProfitOfTheLastTradeChoosesOneOfRules17To20) {
    // Conditions that only rule 20 accepts (a young phase, no distance to the last signal).
    const struct {
        double last_profit;
        TradeSignal expected;
    } cases[] = {
        {-3, kBuy}, {5, kBuy}, {8, kBuy}, {15, kBuy}, {5.5, kSell}, {8.5, kSell}, {15.5, kSell},
    };
    for (const auto& c : cases) {
        SignalInputs in = QuietBar(kBull, "akdaily", kSell);
        in.rdea = 1;
        in.rdif = 1;
        in.phase_run = 4;
        in.ca = 1;
        in.rm5 = 1;
        in.rm10 = 1;
        in.last_profit = c.last_profit;
        EXPECT_EQ(NextSignal(in), c.expected) << "LP " << c.last_profit;
    }
}

// Unlike the rule table this bar has MA30 at 10.2 and a low of 9.8, and the volume keeps the quiet
// bar's 1000; the close of 10.5 is 5 % over the previous close of 10.
TEST(NextSignal, Rule2OnTheExampleBar) {
    // Flat, bear, PR = 2, close 5 % over the previous close and over MA30, open under MA5,
    // X = 3, rDIF = 1, high over low.
    SignalInputs in = QuietBar(kBear, "akdaily", kSell);
    in.phase_run = 2;
    in.previous_close = 10;
    in.close = 10.5;
    in.ma30 = 10.2;
    in.open = 9.9;
    in.high = 10.6;
    in.low = 9.8;
    in.x = 3;
    in.rdif = 1;
    EXPECT_EQ(NextSignal(in), kBuy);
}

// Each change leads NextSignal to a division by a zero open, previous volume, entry price,
// previous close or MA10, and that division must throw ArithmeticError.
TEST(NextSignal, ZeroDivisorsReachedAreArithmeticErrors) {
    const struct {
        const char* name;
        TrendPhase phase;
        const char* kind;
        TradeSignal previous;
        void (*change)(SignalInputs&);
    } cases[] = {
        {"open 0 under a close", kBear, "akdaily", kSell, [](SignalInputs& in) { in.open = 0; in.low = 0; }},
        {"rule 27 with no previous volume, flat", kBull, "akdaily", kSell,
         [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.previous_volume = 0; }},
        {"rule 30 with no previous volume", kBull, "akdaily", kBuy,
         [](SignalInputs& in) { in.previous_close = 10.9; in.close = 10.5; in.high = 10.5; in.previous_volume = 0; }},
        {"rule 37 with no previous volume", kBull, "akweekly", kSell,
         [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.previous_volume = 0; }},
        {"rule 45 with no previous volume, flat", kAdjustment, "akdaily", kSell,
         [](SignalInputs& in) { RisingWithLongUpperShadow(in); in.previous_volume = 0; }},
        {"rule 38 before any entry price", kBull, "akweekly", kSell, [](SignalInputs& in) { in.entry_price = 0; }},
        {"rule 6 with no previous close, flat", kBear, "akdaily", kSell,
         [](SignalInputs& in) { in.previous_close = 0; }},
        {"rule 2 with no previous close", kBear, "akdaily", kSell,
         [](SignalInputs& in) { in.close = 10.5; in.open = 9.9; in.high = 10.6; in.low = 9.9; in.x = 3; in.phase_run = 2;
                                // The zero volume keeps rule 6's volume test from being reached,
                                // as the last case of DivisorsNotReachedDoNotFail shows, so the
                                // zero previous close is met by rule 2.
                                in.rdif = 1; in.previous_close = 0; in.volume = 0; }},
        {"rule 39 with no previous close, holding", kAdjustment, "akdaily", kBuy,
         [](SignalInputs& in) { in.close = 10.5; in.high = 10.6; in.rm30 = 1; in.phase_run = 6; in.rdif = 1;
                                // Holding, so the sell rule 39 is the one that divides by the
                                // previous close.
                                in.previous_close = 0; }},
        {"rule 13 with MA10 of 0, holding", kBottoming, "akdaily", kBuy, [](SignalInputs& in) { in.ma10 = 0; }},
    };
    // Each case starts from the quiet bar of its own phase, kind and state, so only the change
    // decides which division is reached.
    for (const auto& c : cases) {
        SignalInputs in = QuietBar(c.phase, c.kind, c.previous);
        c.change(in);
        EXPECT_THROW(NextSignal(in), ArithmeticError) << c.name;
    }
}

TEST(NextSignal, DivisorsNotReachedDoNotFail) {
    // Rule 38 is not tested once rule 37 has sold.
    SignalInputs in = QuietBar(kBull, "akweekly", kBuy);
    RisingWithLongUpperShadow(in);
    in.volume = 2500;
    in.turnover = 4;
    // With a zero entry price, rule 38 would throw if it ran after rule 37's sell.
    in.entry_price = 0;
    EXPECT_EQ(NextSignal(in), kSell);
    // A sell rule that divides by MA10 tests the previous signal first.
    SignalInputs flat = QuietBar(kBottoming, "akdaily", kSell);
    // Compare "rule 13 with MA10 of 0, holding" above, which throws: here the state is flat, so
    // the division is skipped.
    flat.ma10 = 0;
    EXPECT_EQ(NextSignal(flat), kSell);
    // Without volume the volume test of rule 6 is never reached.
    SignalInputs quiet = QuietBar(kBear, "akdaily", kBuy);
    quiet.previous_close = 0;
    quiet.volume = 0;
    EXPECT_EQ(NextSignal(quiet), kBuy);
}

// Positive distances count the bars since a buy and negative ones the bars since a sell. A
// continued signal steps one further from zero, and a changed signal restarts at 1 or -1. A
// distance of 0 steps to 1 under a buy and to -1 under a sell, whichever the previous signal.
TEST(NextSignalDistance, CountsBarsSinceTheLastSignal) {
    const struct {
        int previous;
        TradeSignal previous_signal, signal;
        int expected;
    } cases[] = {
        {0, kSell, kBuy, 1},  {0, kBuy, kBuy, 1},    {0, kSell, kSell, -1}, {0, kBuy, kSell, -1},
        {4, kBuy, kBuy, 5},   {4, kBuy, kSell, -1},  {-6, kSell, kSell, -7}, {-6, kSell, kBuy, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(NextSignalDistance(c.previous, c.previous_signal, c.signal), c.expected);
}

// Distance 1 and -1 give the sentences for a signal just issued. Other positive distances count
// from the buy point, while 0 and negative distances count from the sell point with the sign
// dropped. The unit is appended as given, and an empty unit adds nothing.
TEST(SignalDistanceText, ByDistance) {
    const struct {
        int distance;
        const char* text;
    } cases[] = {
        {1, "发出买入信号"}, {2, "距发出买点2天"}, {17, "距发出买点17天"}, {-1, "发出卖出信号"},
        {0, "距发出卖点0天"}, {-2, "距发出卖点2天"}, {-30, "距发出卖点30天"},
    };
    for (const auto& c : cases) EXPECT_EQ(SignalDistanceText(c.distance, "天"), c.text);
    EXPECT_EQ(SignalDistanceText(3, ""), "距发出买点3");
}

// The entry price is printed with two decimals (12.345 → 12.35). The profit is (close − entry) ÷
// entry × 100 with one decimal, for example (8.4 − 8) ÷ 8 = 5.0 %. Without an entry price a flat
// or selling bar gives an empty text.
TEST(TradeLogText, EveryCase) {
    const struct {
        int distance;
        double entry, close;
        const char* text;
    } cases[] = {
        {1, 8, 8, "★开始建仓,买点参考8.00；"},
        {1, 12.345, 12.5, "★开始建仓,买点参考12.35；"},
        {3, 8, 8.4, "继续持股，距发出买点3天获利5.0%；"},
        {2, 8, 7.9, "继续持股，距发出买点2天获利-1.3%；"},   // -1.25 away from zero
        {4, 8, 8.12, "继续持股，距发出买点4天获利1.5%；"},
        {-1, 8, 8.4, "■清仓出局,参考收盘价获利5.0%；"},
        {-2, 8, 8.4, "空仓观望，距发出卖点2天；"},
        {0, 8, 8.4, "空仓观望，距发出卖点0天；"},
        {-1, 0, 8.4, ""},
        {-5, 0, 8.4, ""},
        {0, 0, 8.4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TradeLogText("天", c.distance, c.entry, c.close), c.text) << c.distance;
    // Holding with no entry price: the profit would divide by 0.
    EXPECT_THROW(TradeLogText("天", 2, 0, 8), ArithmeticError);
}

}  // namespace
}  // namespace qelvaro
