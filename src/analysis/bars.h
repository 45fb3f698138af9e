#pragma once
// One stock's bars as the analysis walks them: the period kinds and their unit words, the
// moving averages of the close and the run counts.
//
// A position is a bar's place in the history (0 = newest). Walking the bars in time order means
// walking the positions from the last to 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/daily_bar.h"

namespace qelvaro {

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
    void CheckDamagedBar(int position, bool first);
    void CheckClose(int position);

    const DailyHistory& history_;
    // cents_after_[n]: the sum of the cents of the closes at positions n and older, when every
    // close is exact and the sums cannot overflow (exact_sums_).
    std::vector<std::int64_t> cents_after_;
    bool exact_sums_ = false;
    std::vector<bool> close_checked_;  // damaged histories only
};

// The average of `count` closes whose cents add up to `sum` (|sum| < kExactUnitsBound), rounded
// to two decimals: the very double that rounding sum ÷ 100 ÷ count as doubles gives.
double CentsAverage(std::int64_t sum, int count);

// The averages at `position` computed afresh (tests, and positions outside the walk).
MovingAverages WindowAverages(const DailyHistory& history, int position);

// The run count after one more bar: +n up for n bars, -n down for n bars, equal values
// continuing the present direction (+1 from 0).
inline int NextRun(int previous, double reference, double current) {
    int step = 0;
    if (current > reference) {
        step = 1;
    } else if (current < reference) {
        step = -1;
    } else {
        step = previous < 0 ? -1 : 1;
    }
    if ((previous > 0 && step > 0) || (previous < 0 && step < 0)) return previous + step;
    return step;
}

}  // namespace qelvaro
