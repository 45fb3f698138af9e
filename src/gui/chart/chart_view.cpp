/*
 * Keeps the range of bars in view and the crosshair inside the bars. Each mutator adjusts its
 * fields and then calls Clamp, which keeps count_ between min(kLeastVisible, bar_count_) and
 * bar_count_, first_ in 0..bar_count_-count_, and the crosshair below bar_count_.
 */
#include "gui/chart/chart_view.h"

#include <algorithm>
#include <cmath>

namespace qelvaro::gui {

void ChartView::Reset(int bar_count, int visible) {
    bar_count_ = std::max(bar_count, 0);
    // With no bars the count still starts at one; Clamp then sets it to zero.
    count_ = std::clamp(visible, 1, std::max(bar_count_, 1));
    first_ = bar_count_ - count_;
    crosshair_ = -1;
    Clamp();
}

void ChartView::Clamp() {
    if (bar_count_ == 0) {
        first_ = 0;
        count_ = 0;
        crosshair_ = -1;
        return;
    }
    count_ = std::clamp(count_, std::min(kLeastVisible, bar_count_), bar_count_);
    first_ = std::clamp(first_, 0, bar_count_ - count_);
    if (crosshair_ >= bar_count_) crosshair_ = bar_count_ - 1;
}

void ChartView::ZoomAt(int anchor, double anchor_fraction, double factor) {
    if (bar_count_ == 0 || !(factor > 0)) return;
    anchor = std::clamp(anchor, 0, bar_count_ - 1);
    anchor_fraction = std::clamp(anchor_fraction, 0.0, 1.0);
    const int wanted = static_cast<int>(std::lround(count_ * factor));
    // Every step changes the range by at least one bar.
    int count = wanted == count_ ? count_ + (factor > 1 ? 1 : -1) : wanted;
    count_ = std::clamp(count, std::min(kLeastVisible, bar_count_), bar_count_);
    // This puts the anchor at its fraction of the width: with 100 bars in view, anchor 150 and
    // fraction 0.25, lround(24.5) is 25 and first_ becomes 125.
    first_ = anchor - static_cast<int>(std::lround(anchor_fraction * count_ - 0.5));
    Clamp();
}

void ChartView::Pan(int bars) {
    first_ += bars;
    Clamp();
}

void ChartView::SetCrosshair(int index) {
    if (bar_count_ == 0 || index < 0) {
        crosshair_ = -1;
        return;
    }
    crosshair_ = std::min(index, bar_count_ - 1);
    if (crosshair_ < first_) first_ = crosshair_;
    // A crosshair past the right edge makes it the newest bar in view.
    if (crosshair_ > last()) first_ = crosshair_ - count_ + 1;
    Clamp();
}

void ChartView::MoveCrosshair(int step) {
    if (bar_count_ == 0) return;
    SetCrosshair(crosshair_ < 0 ? last() : std::max(crosshair_ + step, 0));
}

}  // namespace qelvaro::gui
