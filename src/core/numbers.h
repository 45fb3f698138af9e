#pragma once
// Numbers as the strategy reads, divides and rounds them.
//
// Every rounding is RoundDecimals's (market/round.h): halves are decided on the value's
// 15-significant-digit decimal form and go away from zero. The helpers here answer the plain
// cases without building that form, and hand every case near a half to RoundDecimals, so that
// each gives the very double that RoundDecimals gives. The analysis rounds some twenty times
// per bar, hence the inline definitions.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/round.h"
#include "core/text.h"

namespace qelvaro {

// n ÷ 100, correctly rounded, for the small counts of hundredths that most prices, averages and
// DEA values have.
inline constexpr std::array<double, 4096> kSmallHundredths = [] {
    std::array<double, 4096> table{};
    for (std::size_t n = 0; n < table.size(); ++n) table[n] = static_cast<double>(n) / 100;
    return table;
}();

// ±units ÷ 100, correctly rounded; 0 without a sign.
inline double HundredthsValue(bool negative, std::uint64_t units) {
    if (units == 0) return 0.0;
    const double value = units < kSmallHundredths.size() ? kSmallHundredths[units] : static_cast<double>(units) / 100;
    return negative ? -value : value;
}

// units ÷ 100 and units ÷ 1000, correctly rounded: the doubles RoundDecimals gives for a count
// of hundredths or thousandths; 0 without a sign.
inline double HundredthsValue(std::int64_t units) { return static_cast<double>(units) / 100; }
inline double ThousandthsValue(std::int64_t units) { return static_cast<double>(units) / 1000; }

// A count of units that is not there (a value that has no exact count in that unit).
inline constexpr std::int64_t kNoUnits = INT64_MIN;

// n ÷ d (d > 0) rounded to a whole number, halves away from zero.
inline std::int64_t QuotientRoundedAway(std::int64_t n, std::int64_t d) {
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const auto divisor = static_cast<std::uint64_t>(d);
    const auto quotient = static_cast<std::int64_t>((magnitude + divisor / 2) / divisor);
    return n < 0 ? -quotient : quotient;
}

// n ÷ d (d > 0) rounded to a whole number, halves away from zero, into `quotient`; false, and
// nothing written, when the exact quotient is a half (the callers then round the doubles as
// written, whose noise decides such a case).
inline bool DivideRoundingAway(std::int64_t n, std::int64_t d, std::int64_t& quotient) {
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const auto divisor = static_cast<std::uint64_t>(d);
    const std::uint64_t whole = magnitude / divisor;
    const std::uint64_t twice_remainder = 2 * (magnitude - whole * divisor);
    if (twice_remainder == divisor) return false;
    const auto units = static_cast<std::int64_t>(whole + (twice_remainder > divisor ? 1 : 0));
    quotient = n < 0 ? -units : units;
    return true;
}

// Counts of hundredths or thousandths below this bound take the exact integer roads of the
// analysis: the doubles they stand for are then far more precise than any rounding decision.
inline constexpr std::int64_t kExactUnitsBound = 1'000'000'000'000;  // 10^12

// RoundDecimals(decimals, value), the same double in every case.
inline double Round(int decimals, double value) {
    // The 15-significant-digit form of a value lies within half a unit of its 15th digit, at
    // most 5e-15 of the value, and scaling adds one more rounding. A fractional part farther
    // than 1e-14 of the scaled value from one half rounds the same way in both forms.
    constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr double kHalfMargin = 1e-14;
    if (decimals >= 0 && decimals <= 15) {
        const double magnitude = std::fabs(value * kPow10[decimals]);
        if (magnitude < 1e15) {  // false for NaN and infinity as well
            const auto whole = static_cast<std::int64_t>(magnitude);
            const double fraction = magnitude - static_cast<double>(whole);  // exact
            if (std::fabs(fraction - 0.5) > kHalfMargin * (magnitude + 1)) {
                const std::int64_t units = whole + (fraction > 0.5 ? 1 : 0);
                if (units == 0) return 0.0;
                // units ÷ 10^decimals, correctly rounded, as RoundDecimals reads its result back.
                const double result = decimals == 2 ? HundredthsValue(false, static_cast<std::uint64_t>(units))
                                                    : static_cast<double>(units) / kPow10[decimals];
                return std::copysign(result, value);
            }
        }
    }
    return RoundDecimals(decimals, value);
}

// A number text read as it stands and rounded to two decimals; Error when it is no number.
struct ReadDecimal {
    double value = 0;    // the text read as a number
    double rounded = 0;  // RoundDecimals(2, value)
};
ReadDecimal ReadTwoDecimals(std::string_view text);

inline constexpr std::uint64_t kPow10Int[] = {
    1ULL,           10ULL,           100ULL,           1000ULL,           10000ULL,
    100000ULL,      1000000ULL,      10000000ULL,      100000000ULL,      1000000000ULL,
    10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
    1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL};
inline constexpr std::uint64_t kTwo53 = 1ULL << 53;

// The records' usual number form, "[-]digits[.digits]" with at most 15 digits in all: such a
// text is its own 15-significant-digit form, so its digits decide the rounding.
// Its readers write every member when they succeed; nothing is read after a failed read.
struct ShortDecimal {
    bool negative;
    std::uint64_t digits;      // all digits as one integer
    int decimals;              // digits after the point
    std::uint64_t hundredths;  // rounded half away from zero to two decimals
};

// The last step of both readers of that form: checks the digit counts and fills `out` from all
// `digits` as one integer, its `whole` part and the two counts. False when the text is no short
// decimal (no whole digit, more than 15 digits, or too large for exact hundredths).
inline bool FinishShortDecimal(std::uint64_t digits, std::uint64_t whole, long whole_digits, long decimals,
                               ShortDecimal& out) {
    if (whole_digits == 0 || whole_digits + decimals > 15) return false;
    out.digits = digits;
    out.decimals = static_cast<int>(decimals);
    const std::uint64_t fraction = digits - whole * kPow10Int[decimals];
    switch (decimals) {  // the first dropped digit decides: 5 and above go away from zero
        case 0: out.hundredths = 0; break;
        case 1: out.hundredths = fraction * 10; break;
        case 2: out.hundredths = fraction; break;
        case 3: out.hundredths = (fraction + 5) / 10; break;
        case 4: out.hundredths = (fraction + 50) / 100; break;
        default: {
            const std::uint64_t divisor = kPow10Int[decimals - 2];
            out.hundredths = fraction / divisor + ((fraction % divisor) * 2 >= divisor ? 1 : 0);
        }
    }
    out.hundredths += whole * 100;
    return out.hundredths < kTwo53;
}

// Reads that form from `c` up to the next `separator` or `end`, in one pass, and leaves `c`
// there; false for any other text (`c` then at a byte it could not take, or at the separator).
inline bool ScanShortDecimal(const char*& c, const char* end, char separator, ShortDecimal& out) {
    out.negative = c != end && *c == '-';
    if (out.negative) ++c;
    const char* const whole_start = c;
    const char* point = nullptr;
    std::uint64_t digits = 0;
    std::uint64_t whole = 0;
    for (; c != end && *c != separator; ++c) {  // one pass over digits and at most one point
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*c)) - unsigned{'0'};
        if (digit < 10) {
            digits = digits * 10 + digit;
        } else if (*c == '.' && point == nullptr) {
            point = c;
            whole = digits;
        } else {
            return false;
        }
    }
    long whole_digits = c - whole_start;
    long decimals = 0;
    if (point != nullptr) {
        whole_digits = point - whole_start;
        decimals = c - point - 1;
        if (decimals == 0) return false;
    } else {
        whole = digits;
    }
    return FinishShortDecimal(digits, whole, whole_digits, decimals, out);
}

// Reads `text` in that form; false for any other text.
inline bool ReadShortDecimal(std::string_view text, ShortDecimal& out) {
    const char* c = text.data();
    const char* const end = c + text.size();
    return ScanShortDecimal(c, end, ',', out) && c == end;
}

// ReadTwoDecimals(text).rounded alone: the short form here, any other in full.
double ReadRoundedTwoDecimalsInFull(std::string_view text);
inline double ReadRoundedTwoDecimals(std::string_view text) {
    ShortDecimal short_form;
    if (ReadShortDecimal(text, short_form)) return HundredthsValue(short_form.negative, short_form.hundredths);
    return ReadRoundedTwoDecimalsInFull(text);
}

// k × 100 ÷ n rounded to the nearest integer, halves to even: the progress after k of n items
// (k counted from 1). 0 when n is not above 0.
int ProgressPercent(std::int64_t k, std::int64_t n);

}  // namespace qelvaro
