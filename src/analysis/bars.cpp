/*
 * Computes the moving averages and unit words the bar walk uses. For a complete history whose
 * closes are exact, BarSeries precomputes the cents summed from each position to the oldest, so a
 * window's sum is one subtraction; otherwise SummedAveragesOf sums each window afresh. For a
 * damaged history it checks each field before the analysis reads it, remembering which closes were
 * checked so a close shared by overlapping windows is checked once.
 */
#include "analysis/bars.h"

#include <algorithm>
#include <cstdlib>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro {
namespace {


// The averages of the windows from `p`, the closes summed afresh: exactly in cents when every
// close of the longest window is exact, else as doubles from the newest bar on.
MovingAverages SummedAveragesOf(const DailyHistory& history, int p) {
    const int last = history.Count() - 1;
    int ends[3];
    // Each window is cut at the oldest bar, so with three bars left all three averages are over
    // the same 3 bars; the cents path needs every close of the 30-bar window exact.
    for (int w = 0; w < 3; ++w) ends[w] = std::min(p + kWindows[w] - 1, last);
    bool exact = true;
    for (int n = p; n <= ends[2]; ++n) exact = exact && history[n].close_exact;
    double averages[3];
    if (exact) {
        std::int64_t cents = 0;
        int n = p;
        // n carries on from one window to the next, so each longer window adds only the closes
        // past the shorter one.
        for (int w = 0; w < 3; ++w) {
            for (; n <= ends[w]; ++n) cents += history[n].close_cents;
            averages[w] = Round(2, static_cast<double>(cents) / 100 / (ends[w] - p + 1));
        }
    } else {
        double sum = 0;
        int n = p;
        for (int w = 0; w < 3; ++w) {
            for (; n <= ends[w]; ++n) sum += history[n].close;
            // After the inner loop n is ends[w] + 1, so n − p is the window's count.
            averages[w] = Round(2, sum / (n - p));
        }
    }
    return {averages[0], averages[1], averages[2], Round(2, (averages[0] + averages[1] + averages[2]) / 3)};
}

}  // namespace

std::string UnitWord(std::string_view period_kind) {
    if (period_kind == "akdaily") return "天";
    if (period_kind == "akweekly") return "周";
    if (period_kind == "akmonthly") return "月";
    if (period_kind == "5" || period_kind == "15" || period_kind == "30") {
        return "(" + std::string(period_kind) + "\")";
    }
    if (period_kind == "60") return "小时";
    return "";
}

BarSeries::BarSeries(const DailyHistory& history) : history_(history) {
    // The sums of every close from a position to the oldest, when they are exact and stay below
    // the exact bound: then a window's sum is the difference of two of them.
    if (!history.AllComplete()) return;
    const int count = history.Count();
    // The extra entry past the oldest bar stays 0, so a window ending at the oldest bar subtracts
    // cents_after_[count].
    cents_after_.resize(static_cast<std::size_t>(count) + 1);
    std::int64_t sum = 0;
    for (int n = count - 1; n >= 0; --n) {
        const DailyBar& bar = history[n];
        const std::int64_t cents = bar.close_cents;
        // Any inexact close or any sum out of bound leaves exact_sums_ false, and Averages then
        // sums afresh.
        if (!bar.close_exact || cents >= kExactUnitsBound || cents <= -kExactUnitsBound) return;
        sum += cents;
        if (sum >= kExactUnitsBound || sum <= -kExactUnitsBound) return;
        cents_after_[static_cast<std::size_t>(n)] = sum;
    }
    exact_sums_ = true;
}

void BarSeries::CheckClose(int position) {
    if (close_checked_[static_cast<std::size_t>(position)]) return;
    if (!Bar(position).Readable(kCloseField)) history_.ThrowUnreadable(position, kCloseField);
    close_checked_[static_cast<std::size_t>(position)] = true;
}

void BarSeries::CheckDamagedBar(int position, bool first) {
    // Sized on first use; a complete history never reaches here.
    if (close_checked_.empty()) close_checked_.assign(static_cast<std::size_t>(Count()), false);
    CheckClose(position);
    const int window_end = std::min(position + kWindows[2] - 1, Count() - 1);
    for (int n = position; n <= window_end; ++n) CheckClose(n);
    const DailyBar& bar = Bar(position);
    const auto check = [&](int field) {
        if (!bar.Readable(field)) history_.ThrowUnreadable(position, field);
    };
    if (first) {
        check(kPreviousCloseField);
        check(kVolumeField);
    }
    for (const int field : {kOpenField, kTurnoverField, kChangePercentField, kVolumeField, kHighField, kLowField}) {
        check(field);
    }
}

double CentsAverage(std::int64_t sum, int count) {
    std::int64_t cents = 0;
    // kCount 0 makes the template divide by the count given at run time.
    return CentsAverage<0>(sum, count, cents);
}

MovingAverages BarSeries::SummedAverages(int position) const { return SummedAveragesOf(history_, position); }

MovingAverages WindowAverages(const DailyHistory& history, int position) {
    const int last = history.Count() - 1;
    if (last < 0) throw Error("没有历史记录，无法计算均线");
    // Positions outside the history are clamped: −1 reads the newest bar, anything past the oldest
    // reads the oldest.
    const int p = std::clamp(position, 0, last);
    const int window_end = std::min(p + kWindows[2] - 1, last);
    for (int n = p; n <= window_end; ++n) {
        if (!history[n].Readable(kCloseField)) history.ThrowUnreadable(n, kCloseField);
    }
    return SummedAveragesOf(history, p);
}

}  // namespace qelvaro
