#pragma once
// What part of a chart is in view: the range of bars shown, and the crosshair's bar. Plain
// arithmetic on bar indices (oldest first), shared by the window and the file renderer.
namespace qelvaro::gui {

class ChartView {
public:
    static constexpr int kLeastVisible = 10;
    static constexpr int kDefaultVisible = 250;

    // Shows the newest `visible` of `bar_count` bars (all when fewer), no crosshair.
    void Reset(int bar_count, int visible = kDefaultVisible);

    int bar_count() const { return bar_count_; }
    int first() const { return first_; }   // the oldest bar in view
    int count() const { return count_; }   // bars in view
    int last() const { return first_ + count_ - 1; }
    int crosshair() const { return crosshair_; }  // -1: none

    // Shows `factor` times as many bars (below 1: zooms in), keeping bar `anchor` where it is:
    // at `anchor_fraction` (0 left edge .. 1 right edge) of the plot's width.
    void ZoomAt(int anchor, double anchor_fraction, double factor);
    // Moves the range by `bars` (positive: towards newer bars), stopping at either end.
    void Pan(int bars);
    // Puts the crosshair on bar `index` (clamped; -1 removes it) and brings it into view.
    void SetCrosshair(int index);
    // Moves the crosshair by `step` bars; from none, it starts at the newest bar in view.
    void MoveCrosshair(int step);

private:
    void Clamp();

    int bar_count_ = 0;
    int first_ = 0;
    int count_ = 0;
    int crosshair_ = -1;
};

}  // namespace qelvaro::gui
