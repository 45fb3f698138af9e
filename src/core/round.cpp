#include "core/round.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/error.h"

namespace qelvaro {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kPow10Int[] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL,
                                       1000000000000000000ULL};
constexpr std::uint64_t kMin15 = 100000000000000ULL;    // 10^14: smallest 15-digit mantissa
constexpr std::uint64_t kMax15 = 1000000000000000ULL;   // 10^15
constexpr double kTwo53 = 9007199254740992.0;

void CheckFinite(double value) {
    if (!std::isfinite(value)) throw Error("数值无效（非有限数），无法取舍");
}

void CheckDecimals(int decimals) {
    if (decimals < 0 || decimals > 15) throw Error("小数位数超出范围：" + std::to_string(decimals));
}

// a × 10^k rounded to the nearest integer (ties to even, as a correctly rounded printf does),
// exactly: 10^k is an exact double for k <= 22, and fma recovers the product's rounding error.
std::uint64_t ScaledNearest(double a, int k) {
    const double s = kPow10[k];
    const double p = a * s;
    const double err = std::fma(a, s, -p);
    const double fl = std::floor(p);
    const double frac = p - fl;  // exact: a multiple of ulp(p) in [0, 1)
    auto n = static_cast<std::uint64_t>(fl);
    if (frac > 0.5 || (frac == 0.5 && (err > 0 || (err == 0 && (n & 1) != 0)))) {
        ++n;
    }
    return n;
}

// The 15-significant-digit decimal form of a > 0: a ≈ mantissa × 10^(exponent - 14) with
// 10^14 <= mantissa < 10^15. Returns false when a lies outside the exact fast range.
bool FifteenDigitsFast(double a, std::uint64_t& mantissa, int& exponent) {
    if (!(a >= 1e-8 && a < 1e15)) return false;
    // Decimal exponent from the power table; corrected below when the guess is one off.
    int e = 14;
    while (e > -8 && a < (e >= 0 ? kPow10[e] : 1.0 / kPow10[-e])) --e;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = 14 - e;
        if (k < 0 || k > 22) return false;
        const std::uint64_t m = ScaledNearest(a, k);
        if (m >= kMax15) {  // the guess was low, or rounding carried into a new digit
            ++e;
            continue;
        }
        if (m < kMin15) {
            --e;
            continue;
        }
        mantissa = m;
        exponent = e;
        return true;
    }
    return false;
}

// Rounds mantissa × 10^(exponent - 14) to `decimals` decimals, half away from zero, giving the
// result as an integer count of 10^-decimals. Returns false if it does not fit in 53 bits.
bool RoundedUnits(std::uint64_t mantissa, int exponent, int decimals, std::uint64_t& units) {
    const int s = exponent - 14 + decimals;
    if (s >= 0) {
        if (s > 3) return false;
        units = mantissa * kPow10Int[s];
    } else {
        const int j = -s;
        if (j > 15) {
            units = 0;
        } else {
            const std::uint64_t div = kPow10Int[j];
            units = mantissa / div;
            if ((mantissa % div) * 2 >= div) ++units;
        }
    }
    return static_cast<double>(units) < kTwo53;
}

bool FastUnits(double value, int decimals, std::uint64_t& units) {
    const double a = std::fabs(value);
    if (a == 0) {
        units = 0;
        return true;
    }
    std::uint64_t mantissa = 0;
    int exponent = 0;
    return FifteenDigitsFast(a, mantissa, exponent) && RoundedUnits(mantissa, exponent, decimals, units);
}

// The general path, for any finite value: the 15-digit text, rounded as decimal text.
// Returns the rounded value as plain decimal text "[-]int.frac" with exactly `decimals` decimals.
std::string SlowText(double value, int decimals) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci = d.ddddddddddddde±XX
    std::string digits;
    digits.push_back(sci[0]);
    const auto epos = sci.find('e');
    digits.append(sci.substr(2, epos - 2));
    int exponent = 0;
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // Fixed-point digits: int_digits before the point.
    const int int_digits = exponent + 1;
    std::string int_part;
    std::string frac_part;
    if (int_digits <= 0) {
        int_part = "0";
        frac_part = std::string(static_cast<std::size_t>(-int_digits), '0') + digits;
    } else if (int_digits >= static_cast<int>(digits.size())) {
        int_part = digits + std::string(static_cast<std::size_t>(int_digits) - digits.size(), '0');
    } else {
        int_part = digits.substr(0, static_cast<std::size_t>(int_digits));
        frac_part = digits.substr(static_cast<std::size_t>(int_digits));
    }
    const auto n = static_cast<std::size_t>(decimals);
    bool round_up = frac_part.size() > n && frac_part[n] >= '5';
    frac_part.resize(n, '0');
    std::string number = int_part + frac_part;  // digits of the result × 10^decimals
    if (round_up) {
        std::size_t i = number.size();
        while (i > 0) {
            --i;
            if (number[i] == '9') {
                number[i] = '0';
            } else {
                ++number[i];
                round_up = false;
                break;
            }
        }
        if (round_up) number.insert(number.begin(), '1');
    }
    std::string text = number.substr(0, number.size() - n);
    const auto first_nonzero = text.find_first_not_of('0');
    text = first_nonzero == std::string::npos ? "0" : text.substr(first_nonzero);
    if (n > 0) text += "." + number.substr(number.size() - n);
    if (value < 0 && number.find_first_not_of('0') != std::string::npos) text.insert(text.begin(), '-');
    return text;
}

std::string UnitsText(bool negative, std::uint64_t units, int decimals) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, units);
    std::string body(digits, res.ptr);
    const auto n = static_cast<std::size_t>(decimals);
    if (body.size() <= n) body.insert(0, n + 1 - body.size(), '0');
    if (n > 0) body.insert(body.size() - n, 1, '.');
    if (negative && units != 0) body.insert(body.begin(), '-');
    return body;
}

}  // namespace

double RoundDecimals(int decimals, double value) {
    CheckFinite(value);
    CheckDecimals(decimals);
    std::uint64_t units = 0;
    if (FastUnits(value, decimals, units)) {
        if (units == 0) return 0.0;
        const double magnitude = static_cast<double>(units) / kPow10[decimals];
        return value < 0 ? -magnitude : magnitude;
    }
    const std::string text = SlowText(value, decimals);
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result == 0 ? 0.0 : result;
}

std::string FormatDecimals(double value, int decimals) {
    CheckFinite(value);
    CheckDecimals(decimals);
    std::uint64_t units = 0;
    if (FastUnits(value, decimals, units)) return UnitsText(value < 0, units, decimals);
    return SlowText(value, decimals);
}

void ThrowZeroDivisor() { throw ArithmeticError("除数为零"); }

std::string ShortestText(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace qelvaro
