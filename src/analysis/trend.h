#pragma once
// The trend phase of a bar, the count of bars it has lasted, and the advice text.
#include <string>
#include <string_view>

namespace qelvaro {

enum class TrendPhase {
    Bull,        // 多头期
    Adjustment,  // 调整期: a pause within a bull trend
    Bottoming,   // 筑底期: a base within a bear trend
    Bear,        // 空头期
};

// "多头期", "调整期", "筑底期" or "空头期".
std::string_view TrendPhaseText(TrendPhase phase);

// The phase by the order of the three averages and the phase before: MA5 > MA10 > MA30 bull,
// MA30 > MA10 > MA5 bear, a bull that breaks down with MA10 ≥ MA30 adjustment, a bear that
// turns up with MA30 ≥ MA10 bottoming; otherwise the phase stays.
inline TrendPhase NextTrendPhase(TrendPhase previous, double ma5, double ma10, double ma30) {
    TrendPhase phase = previous;
    if (ma5 > ma10 && ma10 > ma30) phase = TrendPhase::Bull;
    if ((ma10 > ma5 || ma30 > ma5) && ma10 >= ma30 && previous == TrendPhase::Bull) phase = TrendPhase::Adjustment;
    if ((ma5 > ma30 || ma5 > ma10) && ma30 >= ma10 && previous == TrendPhase::Bear) phase = TrendPhase::Bottoming;
    if (ma30 > ma10 && ma10 > ma5) phase = TrendPhase::Bear;
    return phase;
}

// previous run + 1 while the phase stays, else 1.
inline int NextPhaseRun(int previous_run, TrendPhase previous, TrendPhase phase) {
    return phase == previous ? previous_run + 1 : 1;
}

// The bar values and indicators that the advice text reads.
struct AdviceInputs {
    bool index = false;  // the price word: "指数" for an index, "股价" for a stock
    std::string_view unit_word;
    TrendPhase phase = TrendPhase::Bear;
    int phase_run = 0;
    double open = 0;
    double previous_close = 0;
    double close = 0;
    double volume = 0;
    double previous_volume = 0;
    double ma5 = 0;
    double ma10 = 0;
    double ma30 = 0;
    int rdif = 0;
    int sdif = 0;
    int rdea = 0;
    int x = 0;
};

// "均线处于<phase>运行<run><unit>", the remarks of the phase, "；", the MACD sentence and "。".
// A zero divisor reached by a remark's test is an ArithmeticError.
std::string AdviceText(const AdviceInputs& in);

}  // namespace qelvaro
