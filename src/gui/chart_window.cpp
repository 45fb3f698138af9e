/*
 * Shows one stock's chart in a widget that either gets its data at once or loads it on a jthread
 * worker. The worker leaves a chart or an error text in the mutex-guarded mailbox and queues
 * TakeLoaded onto the window's thread, which moves it into data_ or message_. Painting draws the
 * message until data_ exists, then the chart for view_. Wheel, drag, mouse movement and arrow keys
 * change only view_, using a ChartGeometry of the current rect, and then repaint.
 */
#include "gui/chart_window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <exception>
#include <utility>

#include "gui/chart/chart_painter.h"
#include "market/http.h"

namespace qelvaro::gui {
namespace {

constexpr double kZoomStep = 1.2;  // one wheel notch shows this many times fewer (or more) bars

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ChartWindow::ChartWindow(ChartData chart, QWidget* parent) : QWidget(parent) {
    Setup(chart.code, chart.name);
    Show(std::move(chart));
}

ChartWindow::ChartWindow(const ServiceHosts& hosts, const std::string& code, const std::string& name,
                         Date analysis_start, std::optional<Date> past_day, QWidget* parent)
    : QWidget(parent) {
    Setup(code, name);
    message_ = QStringLiteral("正在载入 ") + Q(code) + QStringLiteral(" 的日线数据……");
    // The worker hands its outcome to the window's thread; a window closed meanwhile stops the
    // load and waits for it in its destructor, and Qt drops the events posted to it.
    loader_ = std::jthread([this, hosts, code, name, analysis_start, past_day](std::stop_token stop) {
        try {
            ChartData chart = LoadChartData(code, hosts, analysis_start, past_day, stop);
            if (!name.empty()) chart.name = name;
            // A stop requested during the load drops the outcome before it reaches the mailbox.
            if (stop.stop_requested()) return;
            {
                std::lock_guard lock(mailbox_mutex_);
                mailbox_.chart = std::move(chart);
            }
            // Queued with the window as context, so TakeLoaded runs on the window's thread.
            QMetaObject::invokeMethod(this, [this] { TakeLoaded(); }, Qt::QueuedConnection);
        } catch (const RequestCancelled&) {
            // The window is going.
        } catch (const std::exception& e) {
            if (stop.stop_requested()) return;
            {
                std::lock_guard lock(mailbox_mutex_);
                mailbox_.error = e.what();
            }
            QMetaObject::invokeMethod(this, [this] { TakeLoaded(); }, Qt::QueuedConnection);
        }
    });
}

ChartWindow::~ChartWindow() {
    loader_.request_stop();
    // Joining here, before any member is destroyed, keeps the worker from touching the mailbox or
    // its mutex after they are gone.
    if (loader_.joinable()) loader_.join();
}

void ChartWindow::Setup(const std::string& code, const std::string& name) {
    setAttribute(Qt::WA_DeleteOnClose);
    ShowTitle(code, name);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(480, 360);
    resize(1200, 800);
}

void ChartWindow::ShowTitle(const std::string& code, const std::string& name) {
    setWindowTitle(Q(code) + (name.empty() ? QString() : QStringLiteral(" ") + Q(name)) + QStringLiteral(" K线图"));
}

void ChartWindow::Show(ChartData chart) {
    data_ = std::move(chart);
    ShowTitle(data_->code, data_->name);  // the name may have come with the data
    // A new chart shows its newest 120 bars, not ChartView's default 250, with no crosshair.
    view_.Reset(static_cast<int>(data_->bars.size()), 120);
    message_.clear();
    update();
}

void ChartWindow::TakeLoaded() {
    LoadOutcome loaded;
    {
        std::lock_guard lock(mailbox_mutex_);
        // The exchange empties the mailbox, so the lock is held only for the move.
        loaded = std::exchange(mailbox_, LoadOutcome{});
    }
    if (loaded.chart) Show(std::move(*loaded.chart));
    if (loaded.error) Fail(*loaded.error);
}

void ChartWindow::Fail(const std::string& message) {
    message_ = QStringLiteral("无法显示K线图：") + Q(message);
    update();
}

void ChartWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!data_) {
        PaintChartMessage(painter, rect(), message_);
        return;
    }
    PaintChart(painter, rect(), *data_, view_);
    if (painted_hook_) painted_hook_();
}

void ChartWindow::wheelEvent(QWheelEvent* event) {
    if (!data_ || event->angleDelta().y() == 0) return;
    const ChartGeometry g(rect(), *data_, view_);
    const double x = event->position().x();
    const int anchor = g.IndexAt(x);
    // The pointer's place across the price panel, 0 at its left edge, keeps the anchor bar under
    // the pointer.
    const double fraction = (x - g.price.left()) / g.price.width();
    const double notches = event->angleDelta().y() / 120.0;
    // One notch is 120 units: forward gives 1.2^-1, so 120 bars become lround(100) = 100; backward
    // gives 144.
    view_.ZoomAt(anchor, fraction, std::pow(kZoomStep, -notches));
    update();
}

void ChartWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !data_) return;
    drag_x_ = event->position().x();
    drag_origin_ = *drag_x_;
    // The press position and the range at the press are kept, so each move pans from the press
    // rather than from the last move, and rounding never adds up.
    drag_first_ = view_.first();
}

void ChartWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!data_) return;
    const ChartGeometry g(rect(), *data_, view_);
    if (drag_x_ && (event->buttons() & Qt::LeftButton)) {
        // Dragging to the right brings older bars into view.
        const int bars = static_cast<int>(std::lround((drag_origin_ - event->position().x()) / g.Slot()));
        // With 10-pixel slots, a drag from x 500 to 530 gives lround(-3.0) = -3, so the view
        // starts three bars older than it did at the press.
        view_.Pan(drag_first_ + bars - view_.first());
        drag_x_ = event->position().x();
    } else if (g.price.left() <= event->position().x() && event->position().x() <= g.price.right()) {
        // IndexAt stays inside the bars in view, so this moves the crosshair without scrolling.
        view_.SetCrosshair(g.IndexAt(event->position().x()));
    }
    update();
}

void ChartWindow::mouseReleaseEvent(QMouseEvent*) { drag_x_.reset(); }

void ChartWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            close();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (data_) {
                // With no crosshair, either key starts it at the newest bar in view.
                view_.MoveCrosshair(event->key() == Qt::Key_Left ? -1 : 1);
                update();
            }
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace qelvaro::gui
