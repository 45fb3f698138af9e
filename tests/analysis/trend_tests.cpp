/*
 * Tests the trend-phase rules: the Chinese label of each phase, how `NextTrendPhase` picks the
 * next phase from the previous one and the order of MA5, MA10 and MA30, how `NextPhaseRun` counts
 * the bars spent in a phase, and how `AdviceText` builds its advice sentence from one
 * `AdviceInputs` bar. Each remark test starts from a bull bar and applies a per-case change,
 * sometimes a bear, bottoming or adjustment base first. It then compares only the text between the
 * opening "均线处于…运行N天" and the first "；". The last test checks that a zero previous close throws
 * only once a remark that needs it is reached.
 */
#include "analysis/trend.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace qelvaro {
namespace {

// Short aliases for the four phases, so each row of the case tables below fits on one line.
constexpr TrendPhase kBull = TrendPhase::Bull;
constexpr TrendPhase kAdjustment = TrendPhase::Adjustment;
constexpr TrendPhase kBottoming = TrendPhase::Bottoming;
constexpr TrendPhase kBear = TrendPhase::Bear;

// Each phase has a fixed label. `ExpectRemarks` rebuilds the sentence opening from the same label,
// so a change here shows up in every remark test.
TEST(TrendPhase, Texts) {
    EXPECT_EQ(TrendPhaseText(kBull), "多头期");
    EXPECT_EQ(TrendPhaseText(kAdjustment), "调整期");
    EXPECT_EQ(TrendPhaseText(kBottoming), "筑底期");
    EXPECT_EQ(TrendPhaseText(kBear), "空头期");
}

// Strictly falling averages (MA5 > MA10 > MA30) give bull and strictly rising ones give bear,
// whatever the previous phase. Otherwise a bull moves to adjustment when MA5 drops below MA10
// while MA10 ≥ MA30. For example, in {bull, 8.5, 9, 8}, 8.5 < 9 and 9 ≥ 8, so the result is
// adjustment. A bear moves to bottoming when MA5 rises above MA10 while MA30 ≥ MA10: in {bear,
// 8.2, 8, 8.1}, 8.2 > 8 and 8.1 ≥ 8.
TEST(NextTrendPhase, ByTheOrderOfTheAveragesAndThePhaseBefore) {
    const struct {
        TrendPhase previous;
        double ma5, ma10, ma30;
        TrendPhase expected;
    } cases[] = {
        // Bull and bear from any phase.
        {kBear, 10, 9, 8, kBull},
        {kAdjustment, 10, 9, 8, kBull},
        {kBottoming, 10, 9, 8, kBull},
        {kBull, 7, 7.5, 8, kBear},
        {kAdjustment, 7, 7.5, 8, kBear},
        {kBottoming, 7, 7.5, 8, kBear},
        // A bull that breaks down while MA10 ≥ MA30 still holds.
        {kBull, 8.5, 9, 8, kAdjustment},
        {kBull, 8.5, 8, 8.7, kBull},   // MA10 < MA30: stays
        {kBull, 8.5, 8.5, 8.5, kBull},
        // A bear that turns up while MA30 ≥ MA10 still holds.
        {kBear, 8.2, 8, 8.1, kBottoming},
        {kBear, 8.05, 8.1, 8, kBear},  // MA30 < MA10: stays
        // No direct change between adjustment and bottoming.
        {kAdjustment, 8.2, 8, 8.1, kAdjustment},
        {kBottoming, 8.5, 9, 8, kBottoming},
        // Equal averages keep the phase.
        {kBear, 8, 8, 8, kBear},
        {kBull, 8, 8, 8, kBull},
        {kAdjustment, 9, 9, 8, kAdjustment},
    };
    for (const auto& c : cases) {
        // The failure message prints the previous phase and the three averages so that the failing
        // row can be told apart.
        EXPECT_EQ(NextTrendPhase(c.previous, c.ma5, c.ma10, c.ma30), c.expected)
            << TrendPhaseText(c.previous) << " " << c.ma5 << " " << c.ma10 << " " << c.ma30;
    }
}

// Twelve bars of strictly ordered averages start from bear. The first bar is a phase change, so
// the run restarts at 1, and each later bull bar adds one, giving 12.
TEST(NextPhaseRun, CountsTheBarsOfThePhase) {
    TrendPhase phase = kBear;
    int run = 0;
    for (int bar = 1; bar <= 12; ++bar) {
        const TrendPhase next = NextTrendPhase(phase, 10, 9, 8);
        // The run is computed from the old and new phase before `phase` is overwritten. Swapping
        // these two lines would compare the new phase with itself.
        run = NextPhaseRun(run, phase, next);
        phase = next;
    }
    EXPECT_EQ(run, 12);  // the first bar changes from bear to bull: 1, then 2 .. 12
    // Any change of phase restarts the count at 1, however long the old run was.
    EXPECT_EQ(NextPhaseRun(run, kBull, kAdjustment), 1);
    // An unchanged phase adds one to the run, so a run of 0 becomes 1.
    EXPECT_EQ(NextPhaseRun(0, kBear, kBear), 1);  // the first bar with equal averages
}

// A bar of the bull phase: spread averages and a close above MA5.
AdviceInputs BullBar() {
    // The averages are spread in bull order (10 > 9 > 8) with the close at 10.5, above MA5. Both
    // volumes are zero, so no volume remark is produced. rdea 1 gives the buy remark, and x, rdif
    // and rdea set the run lengths in the MACD half of the sentence.
    AdviceInputs in;
    in.unit_word = "天";
    in.phase = kBull;
    in.phase_run = 12;
    in.open = 10.2;
    in.previous_close = 10.2;
    in.close = 10.5;
    in.volume = 0;
    in.previous_volume = 0;
    in.ma5 = 10;
    in.ma10 = 9;
    in.ma30 = 8;
    in.rdif = 3;
    in.sdif = 12;
    in.rdea = 1;
    in.x = 5;
    return in;
}

// The sentence runs as follows: opening with phase, run and unit word, then the remarks, "；", the
// MACD part built from x 5, rdif 3 and rdea 1, and finally "。".
TEST(AdviceText, WholeSentence) {
    EXPECT_EQ(AdviceText(BullBar()),
              "均线处于多头期运行12天，均线发散加速上涨，可以建仓(或加仓)；MACD在高位金叉运行5天，DIF向上运行3天，DEA向上运行1天。");
}

// The remarks of one phase: the inputs are a bull bar changed by `change`.
struct RemarkCase {
    const char* name;
    // The tables pass captureless lambdas, which convert to this plain function pointer.
    void (*change)(AdviceInputs&);
    // Empty when the phase gives no remark, so the opening is followed directly by "；".
    const char* remarks;  // between the opening and "；"
};

void ExpectRemarks(const RemarkCase& c) {
    AdviceInputs in = BullBar();
    // `BullBar`'s rdea of 1 would add a buy remark to every case. A value of 2 adds none, so only
    // cases that set rdea themselves get one.
    in.rdea = 2;  // no MACD remark unless the case sets one
    c.change(in);
    const std::string text = AdviceText(in);
    // The opening is built from the case's own phase and run, so cases that switch to bear,
    // bottoming or adjustment still line up.
    const std::string opening = "均线处于" + std::string(TrendPhaseText(in.phase)) + "运行" + std::to_string(in.phase_run) + "天";
    // `rfind` with position 0 tests for a prefix. Using `ASSERT` stops the case before `substr`
    // runs on a text without the opening.
    ASSERT_EQ(text.rfind(opening, 0), 0u) << c.name << ": " << text;
    // `find` and `size` both count bytes, so the multi-byte "；" and the Chinese opening cut
    // consistently.
    EXPECT_EQ(text.substr(opening.size(), text.find("；") - opening.size()), c.remarks) << c.name;
}

// In "close between MA10 and MA5", the close of 9.5 lies between MA10 9 and MA5 10. The index flag
// swaps 股价 for 指数 in the same remark. The volume cases show that equal volume and 40% less add a
// remark after a rise, while 10% less or a zero current volume add none.
TEST(AdviceText, BullRemarks) {
    const RemarkCase cases[] = {
        {"spread, close above MA5", [](AdviceInputs&) {}, "，均线发散加速上涨"},
        {"close between MA10 and MA5", [](AdviceInputs& in) { in.close = 9.5; }, "，股价向操盘线回调"},
        {"an index", [](AdviceInputs& in) { in.index = true; in.close = 9.5; }, "，指数向操盘线回调"},
        {"broken below MA5 above MA30",
         [](AdviceInputs& in) { in.ma10 = 9.9; in.close = 8.5; }, "，股价破位逢高减仓"},
        {"below MA30", [](AdviceInputs& in) { in.ma10 = 9.9; in.close = 7.9; }, "，调整强烈清仓避险"},
        {"one candle up through the averages",
         [](AdviceInputs& in) { in.ma5 = 10; in.ma10 = 9.95; in.ma30 = 9.9; in.open = 9.8; in.previous_close = 9.7; in.close = 10.1; },
         "，一阳穿三继续看涨"},
        {"one candle down to MA30",
         [](AdviceInputs& in) { in.ma5 = 10; in.ma10 = 9.95; in.ma30 = 9.9; in.open = 10.2; in.previous_close = 10.3; in.close = 9.9; },
         "，一阴穿三果断清仓"},
        {"one candle down below MA30",
         [](AdviceInputs& in) { in.ma5 = 10; in.ma10 = 9.95; in.ma30 = 9.9; in.open = 10.2; in.previous_close = 10.3; in.close = 9.8; },
         "，调整强烈清仓避险"},
        {"rise on equal volume", [](AdviceInputs& in) { in.previous_close = 10.29; in.volume = 1000; in.previous_volume = 1000; },
         "，均线发散加速上涨，量平股价上涨继续看涨"},
        {"rise on 40% less volume", [](AdviceInputs& in) { in.previous_close = 10.29; in.volume = 600; in.previous_volume = 1000; },
         "，均线发散加速上涨，量减股价上涨继续看涨"},
        {"rise on 10% less volume: no remark",
         [](AdviceInputs& in) { in.previous_close = 10.29; in.volume = 900; in.previous_volume = 1000; }, "，均线发散加速上涨"},
        {"rise without volume: no remark",
         [](AdviceInputs& in) { in.previous_close = 10.29; in.volume = 0; in.previous_volume = 1000; }, "，均线发散加速上涨"},
        {"DEA turning up", [](AdviceInputs& in) { in.rdea = 1; }, "，均线发散加速上涨，可以建仓(或加仓)"},
        {"DEA turning down", [](AdviceInputs& in) { in.rdea = -1; }, "，均线发散加速上涨，可以减仓(或清仓)"},
    };
    for (const auto& c : cases) ExpectRemarks(c);
}

// Bear order MA5 8 < MA10 9 < MA30 10 with the close 7.9 below MA5. rdea -2 keeps the DEA turn
// remarks out unless a case sets rdea.
void BearBar(AdviceInputs& in) {
    in.phase = kBear;
    in.phase_run = 3;
    in.ma5 = 8;
    in.ma10 = 9;
    in.ma30 = 10;
    in.open = 8;
    in.previous_close = 8;
    in.close = 7.9;
    in.rdea = -2;
}

// Against a previous volume of 1000, 1020 counts as equal, 960 as less and 1040 as more. A
// previous volume of 0 drops the volume remark entirely. The buy remark for a DEA turning up is
// checked here only together with a rising DIF (rdif 2).
TEST(AdviceText, BearRemarks) {
    const RemarkCase cases[] = {
        {"spread, close below MA5", [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.9; }, "，均线发散加速下跌"},
        {"between MA5 and MA10", [](AdviceInputs& in) { BearBar(in); in.ma10 = 8.1; in.close = 8.05; in.previous_close = 8.05; },
         "，跌速减缓股价回升"},
        {"between MA10 and MA30", [](AdviceInputs& in) { BearBar(in); in.close = 9.5; in.previous_close = 9.5; },
         "，反弹强烈可适当关注"},
        {"one candle up through the averages",
         [](AdviceInputs& in) { BearBar(in); in.ma5 = 9.9; in.ma10 = 9.95; in.ma30 = 10; in.open = 9.8; in.previous_close = 9.7; in.close = 10.1; },
         "，一阳穿三可适当关注"},
        {"one candle down through the averages",
         [](AdviceInputs& in) { BearBar(in); in.ma5 = 9.9; in.ma10 = 9.95; in.ma30 = 10; in.open = 10.1; in.previous_close = 10.2; in.close = 9.8; },
         "，一阴穿三继续探底"},
        {"fall on equal volume",
         [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.99; in.close = 7.9; in.volume = 1020; in.previous_volume = 1000; },
         "，均线发散加速下跌，量平股价继续跌"},
        {"fall on less volume",
         [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.99; in.close = 7.9; in.volume = 960; in.previous_volume = 1000; },
         "，均线发散加速下跌，量减股价继续跌"},
        {"fall on more volume",
         [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.99; in.close = 7.9; in.volume = 1040; in.previous_volume = 1000; },
         "，均线发散加速下跌，量增股价加速跌"},
        {"fall without previous volume",
         [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.99; in.close = 7.9; in.volume = 1040; in.previous_volume = 0; },
         "，均线发散加速下跌"},
        {"DEA turning up with DIF rising", [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.9; in.rdea = 1; in.rdif = 2; },
         "，均线发散加速下跌，激进者可冒险建仓"},
        {"DEA turning down", [](AdviceInputs& in) { BearBar(in); in.previous_close = 7.9; in.rdea = -1; },
         "，均线发散加速下跌，清仓观望"},
    };
    for (const auto& c : cases) ExpectRemarks(c);
}

// MA5 10 lies below MA30 10.1 and MA10 10.2, and open, previous close and close are all 10.2. With
// no price change and the rdea of 2 from `ExpectRemarks`, the quiet case yields an empty remark.
void BottomingBar(AdviceInputs& in) {
    in.phase = kBottoming;
    in.phase_run = 2;
    in.ma5 = 10;
    in.ma10 = 10.2;
    in.ma30 = 10.1;
    in.open = 10.2;
    in.previous_close = 10.2;
    in.close = 10.2;
}

// MA10 10.3 > MA5 10.2 > MA30 10.1, with open, previous close and close all at 10, below every
// average.
void AdjustmentBar(AdviceInputs& in) {
    in.phase = kAdjustment;
    in.phase_run = 4;
    in.ma5 = 10.2;
    in.ma10 = 10.3;
    in.ma30 = 10.1;
    in.open = 10;
    in.previous_close = 10;
    in.close = 10;
}

// "adjustment, close on MA10" sets the close equal to MA10 at 10.3 with no change from the
// previous close. Staying below MA10 at 10 gives no remark.
TEST(AdviceText, BottomingAndAdjustmentRemarks) {
    const RemarkCase cases[] = {
        {"bottoming, one candle up",
         [](AdviceInputs& in) { BottomingBar(in); in.open = 10.1; in.previous_close = 10; in.close = 10.5; }, "，一阳穿三可以建仓"},
        {"bottoming, one candle down",
         [](AdviceInputs& in) { BottomingBar(in); in.previous_close = 10.5; in.close = 10.1; }, "，一阴穿三继续探底"},
        {"bottoming, quiet", [](AdviceInputs& in) { BottomingBar(in); }, ""},
        {"bottoming, DEA turning up", [](AdviceInputs& in) { BottomingBar(in); in.rdea = 1; }, "，可适当建仓"},
        {"bottoming, DEA turning down", [](AdviceInputs& in) { BottomingBar(in); in.rdea = -1; }, "，可以减仓(或清仓)"},
        {"adjustment, one candle up",
         [](AdviceInputs& in) { AdjustmentBar(in); in.previous_close = 10; in.close = 10.4; }, "，一阳穿三重拾升势"},
        {"adjustment, close on MA10", [](AdviceInputs& in) { AdjustmentBar(in); in.previous_close = 10.3; in.close = 10.3; }, "，操盘线支撑上涨"},
        {"adjustment, below MA10", [](AdviceInputs& in) { AdjustmentBar(in); }, ""},
        {"adjustment, DEA turning up", [](AdviceInputs& in) { AdjustmentBar(in); in.rdea = 1; }, "，可以建仓(或加仓)"},
        {"adjustment, DEA turning down", [](AdviceInputs& in) { AdjustmentBar(in); in.rdea = -1; }, "，建议清仓"},
    };
    for (const auto& c : cases) ExpectRemarks(c);
}

TEST(AdviceText, ZeroPreviousCloseReachedIsAnArithmeticError) {
    AdviceInputs in = BullBar();
    in.previous_close = 0;
    EXPECT_NO_THROW(AdviceText(in));  // the first remark holds: the change is never needed
    // With both volumes set, the code goes on to the volume remark, which needs the zero previous
    // close and throws.
    in.volume = 1000;
    in.previous_volume = 1000;
    EXPECT_THROW(AdviceText(in), ArithmeticError);
}

}  // namespace
}  // namespace qelvaro
