/*
 * Writes numbers in the quote services' text forms. SplitScaled turns a scaled integer into an
 * unsigned whole part and a zero-padded fraction; the fixed and short writers join these and add
 * the sign, and RoundedText scales a double before writing it. ServiceFloatText renders twelve
 * significant digits and picks plain or exponent form from the exponent of that rendering.
 */
#include "sim/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace qelvaro::sim {
namespace {

// A zero or negative n gives 1.
std::int64_t PowerOfTen(int n) {
    std::int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// "123" + "45" style: integer part and `decimals` zero-padded fraction digits of |scaled|.
void SplitScaled(std::int64_t scaled, int decimals, std::string& whole, std::string& fraction) {
    // Negating in unsigned arithmetic gives the magnitude even for the most negative int64, whose
    // negation does not fit in a signed value.
    const std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    const auto unit = static_cast<std::uint64_t>(PowerOfTen(decimals));
    whole = std::to_string(magnitude / unit);
    fraction = decimals > 0 ? std::to_string(magnitude % unit) : std::string();
    // Left-pads the remainder to exactly `decimals` digits: scaled -5 with 2 decimals gives whole
    // "0", remainder "5", fraction "05", so FixedDecimalText writes "-0.05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
}

}  // namespace

std::string ShortDecimalText(std::int64_t scaled, int decimals) {
    std::string whole, fraction;
    SplitScaled(scaled, decimals, whole, fraction);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // With 0 decimals the fraction is empty, so ShortDecimalText still writes ".0" (12 -> "12.0").
    if (fraction.empty()) fraction = "0";
    return (scaled < 0 ? "-" : "") + whole + "." + fraction;
}

std::string FixedDecimalText(std::int64_t scaled, int decimals) {
    std::string whole, fraction;
    SplitScaled(scaled, decimals, whole, fraction);
    std::string out = scaled < 0 ? "-" + whole : whole;
    if (decimals > 0) out += "." + fraction;
    return out;
}

std::int64_t Scaled(double value, int decimals) {
    // llround rounds halves away from zero, so 0.125 with 2 decimals scales to 12.5 and becomes
    // 13.
    return std::llround(value * static_cast<double>(PowerOfTen(decimals)));
}

std::string RoundedText(double value, int decimals) {
    // A value that rounds to zero gives scaled 0, which FixedDecimalText writes with no '-'
    // (-0.001 with 2 decimals -> "0.00").
    return FixedDecimalText(Scaled(value, decimals), decimals);
}

std::string ServiceFloatText(double value) {
    char buffer[64];
    // Precision 11 in scientific form means twelve significant digits; its exponent decides the
    // form used below.
    const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 11);
    std::string_view text(buffer, static_cast<std::size_t>(scientific.ptr - buffer));
    const auto e = text.find('e');
    int exponent = 0;
    const std::size_t digits = e + (text[e + 1] == '+' ? 2 : 1);  // from_chars takes '-' but not '+'
    std::from_chars(text.data() + digits, text.data() + text.size(), exponent);
    // Exponent form keeps to_chars' exponent text as is: "3.00000000000e+11" loses its zeros and
    // then its point, giving "3e+11".
    if (exponent >= 11 || exponent < -4) {
        std::string mantissa(text.substr(0, e));
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
        return mantissa + std::string(text.substr(e));
    }
    // 11 - exponent decimals keeps twelve significant digits: 205752875 has exponent 8, gives
    // "205752875.000", and trims to "205752875." before a '0' is put back.
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 11 - exponent);
    std::string plain(buffer, fixed.ptr);
    if (plain.find('.') != std::string::npos) {
        while (plain.back() == '0') plain.pop_back();
        if (plain.back() == '.') plain.push_back('0');
    } else {
        plain += ".0";
    }
    return plain;
}

}  // namespace qelvaro::sim
