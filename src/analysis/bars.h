#pragma once
// One stock's bars as the analysis walks them: the period kinds and their unit words, the
// moving averages of the close and the run counts.
//
// A position is a bar's place in the history (0 = newest). Walking the bars in time order means
// walking the positions from the last to 0.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/daily_bar.h"
#include "core/numbers.h"

namespace qelvaro {

// A record with fewer fields than this is skipped by every walk of the analysis.
inline constexpr int kLeastAnalysedFields = 10;

// The word written after every count of bars: "akdaily" 天, "akweekly" 周, "akmonthly" 月,
// "5" (5"), "15" (15"), "30" (30"), "60" 小时, any other kind the empty text.
std::string UnitWord(std::string_view period_kind);

// The averages of the rounded closes over 5, 10 and 30 bars ending at a bar and reaching back
// in time, cut at the oldest bar: exact sum ÷ count, rounded to two decimals; and A, their mean
// rounded to two decimals.
struct MovingAverages {
    double ma5 = 0;
    double ma10 = 0;
    double ma30 = 0;
    double mean = 0;
};

// The closes of a history as the walk reads them: window sums carried in cents, and the reading
// failures of a damaged history raised where the walk first reads the field.
class BarSeries {
public:
    explicit BarSeries(const DailyHistory& history);

    const DailyHistory& History() const { return history_; }
    int Count() const { return history_.Count(); }
    const DailyBar& Bar(int position) const { return history_[position]; }

    // Before the bar at `position` is analysed (`first`: the first analysed bar): raises the
    // failure of the first field the bar's analysis reads that does not read, in the order it
    // reads them: the bar's close, the closes of its 30-bar window not read before (from the
    // newest), on the first bar its previous close and volume, then its open, turnover, change
    // percent, volume, high and low. Nothing to do for a complete history.
    void CheckBar(int position, bool first) {
        if (!history_.AllComplete()) CheckDamagedBar(position, first);
    }

    // The averages at `position` (within 0..Count() − 1, closes already checked).
    MovingAverages Averages(int position) const;

private:
    MovingAverages SummedAverages(int position) const;
    void CheckDamagedBar(int position, bool first);
    void CheckClose(int position);

    const DailyHistory& history_;
    // cents_after_[n]: the sum of the cents of the closes at positions n and older, when every
    // record is complete and every such sum stays below kExactUnitsBound (exact_sums_).
    std::vector<std::int64_t> cents_after_;
    bool exact_sums_ = false;
    std::vector<bool> close_checked_;  // damaged histories only
};

// The windows of the three averages.
inline constexpr int kWindows[] = {5, 10, 30};

// The average of `count` closes whose cents add up to `sum` (below kExactUnitsBound), rounded to
// two decimals, and its cents: the sum ÷ count rounded to the cent, halves away from zero. That is
// what rounding the quotient of the doubles gives: the doubles' two divisions are correctly
// rounded, so the quotient lies within 2.3e-16 of its value relative, inside half a unit of its
// 15th digit, and its 15-digit form is the exact quotient, or at least 1/60 cent from a half.
template <int kCount>
inline double CentsAverage(std::int64_t sum, int count, std::int64_t& cents) {
    cents = QuotientRoundedAway(sum, kCount > 0 ? kCount : count);
    return HundredthsValue(cents);
}

// The same for a count known only when running.
double CentsAverage(std::int64_t sum, int count);

// The averages at `position` computed afresh (tests, and positions outside the walk).
MovingAverages WindowAverages(const DailyHistory& history, int position);

[[gnu::always_inline]] inline MovingAverages BarSeries::Averages(int position) const {
    if (!exact_sums_) return SummedAverages(position);
    const int last = Count() - 1;
    const std::int64_t* after = cents_after_.data();
    const std::int64_t from = after[position];
    // Sums of whole cents: each average is the sum ÷ count rounded to the cent (CentsAverage).
    std::int64_t cents[3];
    double averages[3];
    if (position + 29 <= last) {
        averages[0] = CentsAverage<5>(from - after[position + 5], 5, cents[0]);
        averages[1] = CentsAverage<10>(from - after[position + 10], 10, cents[1]);
        averages[2] = CentsAverage<30>(from - after[position + 30], 30, cents[2]);
    } else {
        for (int w = 0; w < 3; ++w) {
            const int end = std::min(position + kWindows[w] - 1, last);
            averages[w] = CentsAverage<0>(from - after[end + 1], end - position + 1, cents[w]);
        }
    }
    // A: the three averages' cents ÷ 3, never a half.
    return {averages[0], averages[1], averages[2], HundredthsValue(QuotientRoundedAway(cents[0] + cents[1] + cents[2], 3))};
}

// The run count after one more bar: +n up for n bars, -n down for n bars, equal values
// continuing the present direction (+1 from 0).
inline int NextRun(int previous, double reference, double current) {
    const bool up = current > reference || (!(current < reference) && previous >= 0);
    return up ? std::max(previous, 0) + 1 : std::min(previous, 0) - 1;
}

}  // namespace qelvaro
