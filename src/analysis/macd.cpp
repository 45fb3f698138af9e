#include "analysis/macd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/numbers.h"
#include "core/error.h"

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

// ceil(2^64 ÷ (10 × (k + 1))) for k = 0 .. 31: multiplying by it and keeping the high 64 bits
// divides exactly by 10 × (k + 1) every count below 2^55.
__extension__ using Unsigned128 = unsigned __int128;
constexpr std::size_t kLongestIntegerWarmUp = 31;
constexpr auto kReciprocals = [] {
    std::array<std::uint64_t, kLongestIntegerWarmUp + 1> table{};
    for (std::size_t k = 1; k < table.size(); ++k) table[k] = ~std::uint64_t{0} / (10 * (k + 1)) + 1;
    return table;
}();

// The warm-up of the signal line over values of at most three decimals (the DIF list), carried in
// integers: e in hundredths, the values in thousandths. It gives the very doubles of the rule
// written with doubles: a step whose exact quotient is not a half of a hundredth lies at least
// 1/320 of a hundredth from one, far beyond the error of the doubles (values below a million)
// and of their 15-digit form, so both round it the same way; a step that is exactly a half is
// taken with the doubles as written, whose noise decides it there. False when the values do
// not allow it (another form, a million or more, more than 31 values).
bool SignalWarmUp(std::span<const double> values, std::span<const std::int64_t> thousandths_of, double& result) {
    if (values.empty() || values.size() > kLongestIntegerWarmUp) return false;
    std::int64_t e = 0;  // hundredths
    int k = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
        const double v = values[j];
        const std::int64_t thousandths = thousandths_of[j];
        if (thousandths == kNoThousandths) return false;
        ++k;
        const std::int64_t numerator = 2 * thousandths + 10 * (k - 1) * e;  // (2v + (k − 1)e) in thousandths
        const auto n = static_cast<std::uint64_t>(numerator < 0 ? -numerator : numerator);
        const std::uint64_t divisor = 10 * static_cast<std::uint64_t>(k + 1);
        const Unsigned128 product = Unsigned128{n} * kReciprocals[static_cast<std::size_t>(k)];
        const auto quotient = static_cast<std::uint64_t>(product >> 64);
        const std::uint64_t twice_remainder = 2 * (n - quotient * divisor);
        if (twice_remainder == divisor) {
            const double previous = HundredthsValue(e < 0, static_cast<std::uint64_t>(e < 0 ? -e : e));
            e = std::llrint(Round(2, (2 * v + (k - 1) * previous) / (k + 1)) * 100);
        } else {
            const auto units = static_cast<std::int64_t>(quotient + (twice_remainder > divisor ? 1 : 0));
            e = numerator < 0 ? -units : units;
        }
    }
    result = HundredthsValue(e < 0, static_cast<std::uint64_t>(e < 0 ? -e : e));
    return true;
}

}  // namespace

double EmaOfCloses(BarSeries& history, int first, int last, double previous) {
    return ExponentialAverage(history.Count(), first, last, previous, 3, true,
                              [&history](int n) { return history.Close(n); });
}

double EmaOfCloses(const StringList& history, int first, int last, double previous) {
    BarSeries series(history);
    return EmaOfCloses(series, first, last, previous);
}

std::int64_t ThousandthsOf(double value) {
    const double scaled = value * 1000;
    if (!(std::fabs(scaled) < 1e9)) return kNoThousandths;
    const std::int64_t thousandths = std::llrint(scaled);
    if (static_cast<double>(thousandths) / 1000 != value) return kNoThousandths;
    return thousandths;
}

double EmaOfValues(std::span<const double> values, std::span<const std::int64_t> thousandths, int first, int last,
                   double previous) {
    if (thousandths.size() != values.size()) throw Error("信号线的千分值与数值个数不一致");
    const int count = static_cast<int>(values.size());
    const int a = std::clamp(first, 0, std::max(count - 1, 0));
    const int b = std::clamp(last, 0, std::max(count - 1, 0));
    double result = 0;
    if (count > 0 && a <= b && b - a < last - first) {
        const auto from = static_cast<std::size_t>(a);
        const auto size = static_cast<std::size_t>(b - a + 1);
        if (SignalWarmUp(values.subspan(from, size), thousandths.subspan(from, size), result)) return result;
    }
    return ExponentialAverage(count, first, last, previous, 2, false,
                              [values](int n) { return values[static_cast<std::size_t>(n)]; });
}

double EmaOfValues(std::span<const double> values, int first, int last, double previous) {
    std::vector<std::int64_t> thousandths;
    thousandths.reserve(values.size());
    for (const double v : values) thousandths.push_back(ThousandthsOf(v));
    return EmaOfValues(values, thousandths, first, last, previous);
}

double EmaOfValues(const StringList& values, int first, int last, double previous) {
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const auto& text : values) numbers.push_back(ReadNumber(text));
    return EmaOfValues(std::span<const double>(numbers), first, last, previous);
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
