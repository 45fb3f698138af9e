#include "core/numbers.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/round.h"
#include "core/text.h"

namespace qelvaro {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// A plain decimal text: an optional sign, digits, and optionally a point followed by digits.
struct PlainDecimal {
    bool negative = false;
    std::uint64_t digits = 0;  // all digits as one integer
    int decimals = 0;          // digits after the point
};

// Reads `text` when it is a plain decimal of at most 15 significant digits, the forms whose
// 15-digit decimal form is the text itself. Everything else is left to the general reader.
bool ReadPlainDecimal(std::string_view text, PlainDecimal& out) {
    text = TrimBlanks(text);
    const char* c = text.data();
    const char* const end = c + text.size();
    if (c != end && (*c == '-' || *c == '+')) {
        out.negative = *c == '-';
        ++c;
    }
    std::uint64_t digits = 0;
    const char* const whole = c;
    while (c != end && *c >= '0' && *c <= '9') digits = digits * 10 + static_cast<std::uint64_t>(*c++ - '0');
    const auto whole_digits = c - whole;
    long decimals = 0;
    if (c != end && *c == '.') {
        const char* const fraction = ++c;
        while (c != end && *c >= '0' && *c <= '9') digits = digits * 10 + static_cast<std::uint64_t>(*c++ - '0');
        decimals = c - fraction;
        if (decimals == 0) return false;
    }
    // At most 18 digits in all, so that none overflowed, and at most 15 after leading zeros.
    if (c != end || whole_digits == 0 || whole_digits + decimals > 18 || digits >= kPow10Int[15]) return false;
    out.digits = digits;
    out.decimals = static_cast<int>(decimals);
    return true;
}

}  // namespace


namespace {

// The plain decimal rounded half away from zero to two decimals, as a count of hundredths.
// False when the count does not fit the exact range of a double.
bool HundredthsOf(const PlainDecimal& plain, std::uint64_t& units) {
    const std::uint64_t d = plain.digits;
    if (plain.decimals <= 2) {
        units = d * kPow10Int[2 - plain.decimals];
    } else {
        const std::uint64_t divisor = kPow10Int[plain.decimals - 2];
        units = d / divisor + ((d % divisor) * 2 >= divisor ? 1 : 0);
    }
    return units < kTwo53;
}

}  // namespace

ReadDecimal ReadTwoDecimals(std::string_view text) {
    // Both operands of each quotient are exact, so the quotient is the correctly rounded value.
    ShortDecimal short_form;
    if (ReadShortDecimal(text, short_form)) {
        const double magnitude = static_cast<double>(short_form.digits) / kPow10[short_form.decimals];
        return {short_form.negative ? -magnitude : magnitude, HundredthsValue(short_form.negative, short_form.hundredths)};
    }
    PlainDecimal plain;
    std::uint64_t units = 0;
    if (ReadPlainDecimal(text, plain) && HundredthsOf(plain, units)) {
        const double magnitude = static_cast<double>(plain.digits) / kPow10[plain.decimals];
        return {plain.negative ? -magnitude : magnitude, HundredthsValue(plain.negative, units)};
    }
    const double value = ReadNumber(text);
    return {value, RoundDecimals(2, value)};
}

double ReadRoundedTwoDecimalsInFull(std::string_view text) {
    PlainDecimal plain;
    std::uint64_t units = 0;
    if (ReadPlainDecimal(text, plain) && HundredthsOf(plain, units)) return HundredthsValue(plain.negative, units);
    return RoundDecimals(2, ReadNumber(text));
}

int ProgressPercent(std::int64_t k, std::int64_t n) {
    if (n <= 0) return 0;
    const std::int64_t scaled = k * 100;
    std::int64_t quotient = scaled / n;
    const std::int64_t twice_remainder = (scaled % n) * 2;
    if (twice_remainder > n || (twice_remainder == n && quotient % 2 != 0)) ++quotient;
    return static_cast<int>(quotient);
}

}  // namespace qelvaro
