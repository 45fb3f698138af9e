#pragma once
// ChartWindow: one stock's K-line chart in a window of its own. The history loads on a thread of
// its own while the window shows a message; a failure is told in the chart area. The wheel zooms
// around the pointer, dragging pans, ←/→ move the crosshair a bar, Esc closes.
#include <QWidget>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "gui/chart/chart_view.h"
#include "market/hosts.h"
#include "screening/chart_data.h"

namespace qelvaro::gui {

class ChartWindow final : public QWidget {
public:
    // A window that shows `chart` at once.
    explicit ChartWindow(ChartData chart, QWidget* parent = nullptr);
    // A window that loads `code` from `hosts` (up to `past_day` from the bar store when given);
    // without a `name`, the bar store's code list may give it.
    ChartWindow(const ServiceHosts& hosts, const std::string& code, const std::string& name, Date analysis_start,
                std::optional<Date> past_day, QWidget* parent = nullptr);
    ~ChartWindow() override;

    bool Loaded() const { return data_.has_value(); }
    const ChartData* Data() const { return data_ ? &*data_ : nullptr; }
    const QString& Message() const { return message_; }  // loading, or why there is no chart
    const ChartView& View() const { return view_; }
    // Called after each paint of the chart itself (not of a message).
    void SetPaintedHook(std::function<void()> hook) { painted_hook_ = std::move(hook); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Setup(const std::string& code, const std::string& name);
    void ShowTitle(const std::string& code, const std::string& name);
    void Show(ChartData chart);
    void Fail(const std::string& message);
    // On the window's thread: shows what the loader left in its mailbox.
    void TakeLoaded();

    // The loader's outcome, handed over under the mutex (Qt's event queue alone does not order
    // the loader's writes before the window's reads for the race checker).
    struct LoadOutcome {
        std::optional<ChartData> chart;
        std::optional<std::string> error;
    };
    std::mutex mailbox_mutex_;
    LoadOutcome mailbox_;

    std::optional<ChartData> data_;
    ChartView view_;
    QString message_;
    std::optional<double> drag_x_;  // where the drag last was
    int drag_first_ = 0;            // the first bar in view when the drag began
    double drag_origin_ = 0;
    std::function<void()> painted_hook_;
    std::jthread loader_;  // the load; stopped and joined when the window goes
};

}  // namespace qelvaro::gui
