#pragma once
// The MACD state: exponential averages of the close, DIF, the signal line DEA, the MACD bar
// value, and the MACD sentence that ends every advice text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/daily_bar.h"
#include "core/text.h"

namespace qelvaro {

// Exponential average of the close at `first` over the span first..last (last = the oldest bar):
// (2 × close(first) + span × previous) ÷ (span + 2) rounded to 3 decimals when the history
// reaches back over the whole span, otherwise a warm-up over the bars that exist, from the
// oldest: e = (2 × close + (k − 1) × e) ÷ (k + 1), each step rounded to 3 decimals.
// The closes are taken unrounded and must be readable. Error for an empty history.
double EmaOfCloses(const DailyHistory& history, int first, int last, double previous);

// The same rule over a list of values in time order (oldest first), rounded to 2 decimals:
// with the whole span the value at `last` (the newest) is used, the warm-up walks first..last.
// Error for an empty list.
double EmaOfValues(std::span<const double> values, int first, int last, double previous);
// The list as number texts (the DIF list written "%.3F" or "%.2F"); Error for a text that is
// no number.
double EmaOfValues(const StringList& values, int first, int last, double previous);

// A value in thousandths, when it has at most three decimals and lies below a million (the
// signal line's integer warm-up takes those); kNoThousandths otherwise.
inline constexpr std::int64_t kNoThousandths = INT64_MIN;
std::int64_t ThousandthsOf(double value);

// The signal line DEA as the analysis carries it: each bar's DEA is the warm-up of the rule above
// over the eight newest DIF values (fewer before the eighth bar), EmaOfValues(difs, i − 8, i, …)
// for the i-th DIF. Only the eight newest values are kept.
class SignalLine {
public:
    // Adds the newest DIF and returns the DEA.
    double Add(double dif) { return Add(dif, ThousandthsOf(dif)); }
    // The same with the DIF's ThousandthsOf at hand; `dea_hundredths` receives the DEA in
    // hundredths, or kNoThousandths when it was computed with doubles.
    double Add(double dif, std::int64_t dif_thousandths, std::int64_t* dea_hundredths = nullptr);

private:
    static constexpr int kSpan = 8;
    std::array<double, 2 * kSpan> values_{};
    std::array<std::int64_t, 2 * kSpan> thousandths_{};
    int count_ = 0;
    int next_ = 0;  // where the next value goes
    int other_forms_ = 0;  // values held without a thousandths form
};

// "MACD" followed by the cross part (by X and the sign of sDIF), the DIF part (by rDIF) and the
// DEA part (by rDEA), every count followed by the unit word.
std::string MacdText(std::string_view unit_word, int rdif, int sdif, int rdea, int x);

}  // namespace qelvaro
