#pragma once
// Numbers written the way the quote services write them.
#include <cstdint>
#include <string>

namespace qelvaro::sim {

// A scaled integer (value / 10^decimals) written with the fewest decimals that keep it exact,
// but at least one: prices in cents (1259 -> "12.59", 1260 -> "12.6", 0 -> "0.0") and the
// history service's percentages in ten-thousandths (3987 -> "0.3987", 440000 -> "44.0").
std::string ShortDecimalText(std::int64_t scaled, int decimals);

// A scaled integer written with exactly `decimals` decimals (12590 with 3 -> "12.590").
std::string FixedDecimalText(std::int64_t scaled, int decimals);

// A value rounded half away from zero to `decimals` decimals and written with exactly that many
// ("-4.35", "0.00"); a result of zero carries no sign.
std::string RoundedText(double value, int decimals);

// The history service's floating-point form of amounts and market values: twelve significant
// digits, trailing zeros dropped; below 1e11 written plainly with at least one decimal
// ("205752875.0", "13195116312.3"), from 1e11 on in exponent form ("3.69542692198e+11", "3e+11").
std::string ServiceFloatText(double value);

// Value * 10^decimals rounded half away from zero.
std::int64_t Scaled(double value, int decimals);

}  // namespace qelvaro::sim
