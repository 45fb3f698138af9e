#pragma once
// Rounding written the plain, slow way, to check RoundDecimals against: print the value with
// 15 significant digits, round that decimal text half away from zero at `decimals`, read it back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qelvaro::testing {

inline double ReferenceRound(int decimals, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));  // d.dddddddddddddde±XX
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, buf + 16);
    const int exponent = std::atoi(buf + 17);
    const int point = exponent + 1 + decimals;  // digits kept before the rounding position
    std::string kept;
    bool up = false;
    if (point <= 0) {
        kept = "0";
        up = point == 0 && digits[0] >= '5';
    } else if (point >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        kept = digits.substr(0, static_cast<std::size_t>(point));
        up = digits[static_cast<std::size_t>(point)] >= '5';
    }
    if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    const std::string text = (value < 0 ? "-" : "") + kept + "e-" + std::to_string(decimals);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace qelvaro::testing
