#pragma once
// The MACD state: exponential averages of the close, DIF, the signal line DEA, the MACD bar
// value, and the MACD sentence that ends every advice text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analysis/bars.h"
#include "core/text.h"

namespace qelvaro {

// Exponential average of the close at `first` over the span first..last (last = the oldest bar):
// (2 × close(first) + span × previous) ÷ (span + 2) rounded to 3 decimals when the history
// reaches back over the whole span, otherwise a warm-up over the records that exist, from the
// oldest: e = (2 × close + (k − 1) × e) ÷ (k + 1), each step rounded to 3 decimals.
// The closes are taken unrounded. Error for an empty history.
double EmaOfCloses(BarSeries& history, int first, int last, double previous);
double EmaOfCloses(const StringList& history, int first, int last, double previous);

// The same rule over a list of values in time order (oldest first), rounded to 2 decimals:
// with the whole span the value at `last` (the newest) is used, the warm-up walks first..last.
// Error for an empty list.
double EmaOfValues(std::span<const double> values, int first, int last, double previous);
// The list as number texts (the DIF list written "%.3F" or "%.2F"); Error for a text that is
// no number.
double EmaOfValues(const StringList& values, int first, int last, double previous);

// A value of the DIF list in thousandths, when it has at most three decimals and lies below a
// million (the signal line's integer warm-up takes those); kNoThousandths otherwise.
inline constexpr std::int64_t kNoThousandths = INT64_MIN;
std::int64_t ThousandthsOf(double value);
// EmaOfValues with each value's ThousandthsOf kept beside it (the same length), so that the
// walk over a long list reads every value in thousandths once, not once per bar.
double EmaOfValues(std::span<const double> values, std::span<const std::int64_t> thousandths, int first, int last,
                   double previous);

// "MACD" followed by the cross part (by X and the sign of sDIF), the DIF part (by rDIF) and the
// DEA part (by rDEA), every count followed by the unit word.
std::string MacdText(std::string_view unit_word, int rdif, int sdif, int rdea, int x);

}  // namespace qelvaro
