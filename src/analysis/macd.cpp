#include "analysis/macd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro {
namespace {

// The rule shared by both averages, over the numbers value(n) at positions 0..count−1.
// `newest_first` tells the warm-up to walk from `last` down to `first` (a history, newest
// first) rather than from `first` up to `last` (a list in time order).
template <typename Value>
double ExponentialAverage(int count, int first, int last, double previous, int decimals, bool newest_first,
                          Value value) {
    if (count <= 0) throw Error("没有数据，无法计算指数平均");
    const int span = last - first;
    const int a = std::clamp(first, 0, count - 1);
    const int b = std::clamp(last, 0, count - 1);
    if (b - a >= span) {
        const double x = value(newest_first ? a : b);
        return Round(decimals, (2 * x + span * previous) / (span + 2));
    }
    double e = 0;
    int k = 0;
    for (int i = 0; i <= b - a; ++i) {
        const int n = newest_first ? b - i : a + i;
        ++k;
        e = Round(decimals, (2 * value(n) + (k - 1) * e) / (k + 1));
    }
    return e;
}

// The signal line's warm-up carried in integers, e in hundredths and the values in thousandths:
// each step e = (2v + (K − 1)e) ÷ (K + 1) rounded half away from zero to hundredths. It gives the
// very doubles of the rule written with doubles: a step whose exact quotient is not a half of a
// hundredth lies at least 1/180 of a hundredth from one, far beyond the error of the doubles
// (values below a million) and of their 15-digit form, so both round it the same way; a step that
// is exactly a half is taken with the doubles as written, where cancellation in the sum may
// decide it either way.
template <int K>
[[gnu::always_inline]] inline bool IntegerStep(std::int64_t thousandths, std::int64_t& e, std::int64_t& away) {
    constexpr std::uint64_t kDivisor = 10 * (K + 1);  // even
    const std::int64_t numerator = 2 * thousandths + 10 * (K - 1) * e;  // (2v + (K − 1)e) in thousandths
    const std::uint64_t magnitude =
        numerator < 0 ? 0 - static_cast<std::uint64_t>(numerator) : static_cast<std::uint64_t>(numerator);
    const std::uint64_t biased = magnitude + kDivisor / 2;
    const std::uint64_t units = biased / kDivisor;
    const std::int64_t rounded = numerator < 0 ? -static_cast<std::int64_t>(units) : static_cast<std::int64_t>(units);
    if (units * kDivisor == biased) {  // the remainder is exactly a half: `rounded` is away from zero
        away = rounded;
        return false;
    }
    e = rounded;
    return true;
}

// Step K whose exact quotient is a half of a hundredth, from e in hundredths; `away` is the
// result rounded away from zero. The rule written with doubles rounds the 15-digit form of its
// quotient: that form is the exact half, which goes away from zero, unless the doubles' error
// reaches half a unit of the 15th digit. A bound on that error, from the roundings of the inputs
// and of each operation, settles most cases; the rest (a sum that cancels) take the rule itself.
[[gnu::noinline]] std::int64_t HalfStep(int k, double value, std::int64_t e, std::int64_t away) {
    const double previous = (k - 1) * HundredthsValue(e);
    const double sum = 2 * value + previous;
    const double quotient = sum / (k + 1);
    const double error =
        ((2 * std::fabs(value) + 2 * std::fabs(previous) + std::fabs(sum)) / (k + 1) + std::fabs(quotient)) * 0x1p-53;
    // The half is n ÷ 200 for the odd n below; 10^exponent ≤ n ÷ 200 < 10^(exponent + 1).
    const std::uint64_t n = 2 * static_cast<std::uint64_t>(away < 0 ? -away : away) - 1;
    int exponent = -3;
    for (std::uint64_t bound = 2; n >= bound && exponent < 12; bound *= 10) ++exponent;
    constexpr double kTenths[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18};
    if (exponent < 12 && error < 0.45 * kTenths[14 - exponent]) return away;
    return std::llrint(Round(2, quotient) * 100);
}

// The warm-up over the eight values from `first` (oldest first), or the first `count` of them.
template <int... J>
std::int64_t WarmUp(std::integer_sequence<int, J...>, const std::int64_t* thousandths, const double* values,
                    int count) {
    std::int64_t e = 0;
    std::int64_t away = 0;
    if (count == sizeof...(J)) {
        ((IntegerStep<J + 1>(thousandths[J], e, away) || (e = HalfStep(J + 1, values[J], e, away), true)), ...);
    } else {
        ((J >= count || IntegerStep<J + 1>(thousandths[J], e, away) || (e = HalfStep(J + 1, values[J], e, away), true)),
         ...);
    }
    return e;
}

}  // namespace

double EmaOfCloses(const DailyHistory& history, int first, int last, double previous) {
    return ExponentialAverage(history.Count(), first, last, previous, 3, true,
                              [&history](int n) { return history[n].close_value; });
}

std::int64_t ThousandthsOf(double value) {
    const double scaled = value * 1000;
    if (!(std::fabs(scaled) < 1e9)) return kNoThousandths;
    const std::int64_t thousandths = std::llrint(scaled);
    if (static_cast<double>(thousandths) / 1000 != value) return kNoThousandths;
    return thousandths;
}

double EmaOfValues(std::span<const double> values, int first, int last, double previous) {
    return ExponentialAverage(static_cast<int>(values.size()), first, last, previous, 2, false,
                              [values](int n) { return values[static_cast<std::size_t>(n)]; });
}

double EmaOfValues(const StringList& values, int first, int last, double previous) {
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const auto& text : values) numbers.push_back(ReadNumber(text));
    return EmaOfValues(std::span<const double>(numbers), first, last, previous);
}

double SignalLine::Add(double dif, std::int64_t dif_thousandths, std::int64_t* dea_hundredths) {
    // Each value stands twice, at `next_` and eight places on, so that the newest eight always lie
    // in one piece ending at next_ + 8.
    const auto slot = static_cast<std::size_t>(next_);
    if (count_ == kSpan && thousandths_[slot] == kNoThousandths) --other_forms_;
    values_[slot] = values_[slot + kSpan] = dif;
    thousandths_[slot] = thousandths_[slot + kSpan] = dif_thousandths;
    if (dif_thousandths == kNoThousandths) ++other_forms_;
    next_ = (next_ + 1) % kSpan;
    if (count_ < kSpan) ++count_;
    // The values oldest first: from the start while filling, then the eight from next_ on.
    const std::size_t first = count_ < kSpan ? 0 : static_cast<std::size_t>(next_);

    if (other_forms_ == 0) {
        const std::int64_t e = WarmUp(std::make_integer_sequence<int, kSpan>{}, thousandths_.data() + first,
                                      values_.data() + first, count_);
        if (dea_hundredths != nullptr) *dea_hundredths = e;
        return HundredthsValue(e);
    }
    if (dea_hundredths != nullptr) *dea_hundredths = kNoThousandths;
    // Another form (more decimals, a million or more): the rule with doubles.
    double e = 0;
    for (int k = 1; k <= count_; ++k) e = Round(2, (2 * values_[first + static_cast<std::size_t>(k - 1)] + (k - 1) * e) / (k + 1));
    return e;
}

std::string MacdText(std::string_view unit_word, int rdif, int sdif, int rdea, int x) {
    const bool high = sdif > 0;
    const std::string unit(unit_word);
    std::string text = "MACD";
    if (x == 1) {
        text += high ? "处于高位金叉点" : "处于低位金叉点";
    } else if (x >= 2) {
        text += (high ? "在高位金叉运行" : "在低位金叉运行") + std::to_string(x) + unit;
    } else if (x == -1) {
        text += "处于低位死叉节点";
    } else {
        text += (high ? "在高位死叉运行" : "在低位死叉运行") + std::to_string(std::abs(x)) + unit;
    }
    text += (rdif > 0 ? "，DIF向上运行" : "，DIF向下运行") + std::to_string(std::abs(rdif)) + unit;
    text += (rdea > 0 ? "，DEA向上运行" : "，DEA向下运行") + std::to_string(std::abs(rdea)) + unit;
    return text;
}

}  // namespace qelvaro
