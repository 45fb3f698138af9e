#pragma once
// Decimal rounding as traders read numbers: decided on the value's 15-significant-digit
// decimal form, halves away from zero. Every number the system writes with a fixed count
// of decimals goes through here, so that a printed value and a rounded value always agree.
#include <string>

namespace qelvaro {

// `value` rounded to `decimals` decimals (0..15): the value is first written with 15
// significant digits, that decimal text is rounded half away from zero, and the result is
// read back (1.005 -> 1.01, 2.675 -> 2.68, -0.125 -> -0.13). Throws Error for NaN or infinity.
double RoundDecimals(int decimals, double value);

// The same rounding, written as text with exactly `decimals` decimals and at least one digit
// before the point ("0.50", "-1.25", "12.0"); a result of zero is written without a sign.
// Throws Error for NaN or infinity.
std::string FormatDecimals(double value, int decimals);

// dividend ÷ divisor; a divisor of 0 is an arithmetic failure (ArithmeticError), never an infinity.
[[noreturn]] void ThrowZeroDivisor();
inline double Divide(double dividend, double divisor) {
    if (divisor == 0) ThrowZeroDivisor();
    return dividend / divisor;
}

// The shortest text that reads back to the same double ("0.1", "12.59", "1e+21").
std::string ShortestText(double value);

}  // namespace qelvaro
