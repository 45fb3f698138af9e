// The K-line chart: the view's arithmetic, the painter's candles on an image, the PNG and SVG
// files, and the chart window's load, keys, wheel and failure message on the offscreen platform.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "gui/chart/chart_file.h"
#include "gui/chart/chart_painter.h"
#include "gui/chart/chart_view.h"
#include "gui/chart_window.h"
#include "market/hosts.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace qelvaro::gui {
namespace {

// 40 bars that take turns up and down by a whole yuan, around a slow wave, with two trades.
ChartData SampleChart() {
    // Each of the 40 bars gets a date one calendar day after the last, with no gaps for weekends.
    // Each bar sits on base = 12 + 2·sin(i/6): bar 0 has base 12 and bar 9 about 13.99. Even bars
    // open half a yuan under base and close half a yuan over it, and odd bars do the reverse, so
    // neighbouring candles alternate between up and down and every body is one yuan tall.
    ChartData data;
    data.code = "600000";
    data.name = "浦发银行";
    for (int i = 0; i < 40; ++i) {
        ChartBar bar;
        bar.date = FormatDate(std::chrono::sys_days(std::chrono::year{2019} / 1 / 1) + std::chrono::days(i));
        const double base = 12 + 2 * std::sin(i / 6.0);
        bar.open = i % 2 == 0 ? base - 0.5 : base + 0.5;
        bar.close = i % 2 == 0 ? base + 0.5 : base - 0.5;
        // High and low lie 0.8 from base, which is 0.3 beyond each end of the body, so every
        // candle has a wick above and below.
        bar.high = base + 0.8;
        bar.low = base - 0.8;
        // Volume grows by 5000 per bar, from 100000 at bar 0 to 295000 at bar 39, so no two volume
        // bars are the same height.
        bar.volume = 100000 + 5000 * i;
        bar.change_percent = i % 2 == 0 ? 8 : -8;
        bar.ma5 = bar.ma10 = bar.ma20 = std::numeric_limits<double>::quiet_NaN();  // nothing over the bodies
        // The volume average is set to the bar's own volume, so the average line runs through the
        // tops of the volume bars.
        bar.volume_average = bar.volume;
        // dea is the same sine as dif shifted two bars later, so macd = dif − dea is not constant
        // and changes sign along the series.
        bar.dif = std::sin(i / 5.0);
        bar.dea = std::sin((i - 2) / 5.0);
        bar.macd = bar.dif - bar.dea;
        bar.phase = "多头期";
        // Bars 4 through 9 carry one signal text and all others carry the other, so the signal
        // changes at bars 4 and 10, the same indices the first trade uses.
        bar.signal = i >= 4 && i < 10 ? "买" : "卖";
        bar.strategy = "均线处于多头期运行" + std::to_string(i + 1) + "天。";
        data.bars.push_back(bar);
    }
    // The first trade links bars 4 and 10 and carries both of their dates. The second has index −1
    // and an empty first date and ends at bar 2, so the painter also meets a trade whose opening
    // bar is not in the data.
    data.trades = {{4, 10, 5.3, data.bars[4].date, data.bars[10].date}, {-1, 2, -1.2, "", data.bars[2].date}};
    // The advice is the last bar's strategy text, which reads 40 days.
    data.advice = data.bars.back().strategy;
    return data;
}

// The pixel at the middle of bar `index`'s body.
QColor BodyPixel(const QImage& image, const ChartGeometry& g, const ChartBar& bar, int index) {
    // XOf gives the bar's x and YOfPrice the y of the mean of open and close, both rounded to the
    // nearest pixel. With one-yuan bodies and the scale checked by the caller, this point falls
    // well inside the coloured body.
    const int x = static_cast<int>(std::lround(g.XOf(index)));
    const int y = static_cast<int>(std::lround(g.YOfPrice((bar.open + bar.close) / 2)));
    return image.pixelColor(x, y);
}

TEST(GuiChart, PainterDrawsUpCandlesRedAndDownCandlesGreen) {
    const ChartData data = SampleChart();
    ChartView view;
    // Reset is given only the bar count; bars 20, 21, 30 and 31 are expected to be in view and
    // painted afterwards.
    view.Reset(static_cast<int>(data.bars.size()));
    QImage image(900, 600, QImage::Format_RGB32);
    // The image is filled black first. Any pixel the painter leaves alone stays black, so finding
    // the background colour between candles shows that the painter filled the background itself.
    image.fill(Qt::black);
    {
        // The painter lives in its own block so that it is destroyed, and the painting is
        // finished, before any pixel is read.
        QPainter painter(&image);
        PaintChart(painter, image.rect(), data, view);
    }
    // The geometry is built from the same rectangle, data and view that were painted, so its
    // coordinates land on what was drawn.
    const ChartGeometry g(image.rect(), data, view);
    // Screen y grows downward, so the higher price has the smaller y. More than ten pixels per
    // yuan keeps a one-yuan body's middle pixel off its edges.
    ASSERT_GT(g.YOfPrice(12) - g.YOfPrice(13), 10) << "a yuan should span several pixels";
    for (int i : {20, 21, 30, 31}) {
        SCOPED_TRACE(i);
        const ChartBar& bar = data.bars[static_cast<std::size_t>(i)];
        // Even bars are up and odd bars are down, so bars 20 and 30 expect the up colour and bars
        // 21 and 31 the down colour.
        EXPECT_EQ(BodyPixel(image, g, bar, i), bar.Up() ? kChartUpColor : kChartDownColor);
    }
    // Between two candles lies the background.
    const int gap_x = static_cast<int>(std::lround((g.XOf(20) + g.XOf(21)) / 2));
    // The point lies halfway between the centres of bars 20 and 21 and 20 pixels below bar 20's
    // low (a larger y is lower), clear of both bodies and wicks.
    EXPECT_EQ(image.pixelColor(gap_x, static_cast<int>(g.YOfPrice(data.bars[20].low)) + 20), kChartBackground);
}

TEST(GuiChart, FilesArePngOrSvgByTheirExtension) {
    testing::ScratchFolder folder;
    const ChartData data = SampleChart();
    const std::string png = (folder.path() / "chart.png").string();
    // The format is chosen from the file name's extension; here it is a 640 × 480 PNG.
    WriteChartFile(data, png, 640, 480);
    // Reading the file back through QImage checks that it decodes as an image and has the
    // requested size.
    const QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 480));
    ChartView view;
    view.Reset(static_cast<int>(data.bars.size()));
    // The geometry covers the whole 640 × 480 rectangle with a freshly reset view. The file's
    // candles must be drawn the same way for bars 20 and 21 to show their colours at these points.
    const ChartGeometry g(QRectF(0, 0, 640, 480), data, view);
    EXPECT_EQ(BodyPixel(image, g, data.bars[20], 20), kChartUpColor);
    EXPECT_EQ(BodyPixel(image, g, data.bars[21], 21), kChartDownColor);

    // The extension is in capitals, and WriteChartFile is expected to accept it as SVG.
    const std::string svg = (folder.path() / "chart.SVG").string();
    WriteChartFile(data, svg, 640, 480);
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int elements = 0;
    QString root;
    // The whole document is read, every start element is counted and the name of the first one is
    // kept; a parse error ends the loop and is checked next.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (elements++ == 0) root = xml.name().toString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, QStringLiteral("svg"));
    // More than 100 elements shows that the chart's shapes were written, not only an empty svg
    // root.
    EXPECT_GT(elements, 100);

    // Each of these names throws Error: one with another extension, one with no extension, and a
    // bare name that merely spells an extension without a dot.
    for (const char* name : {"chart.bmp", "chart", "png"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(WriteChartFile(data, (folder.path() / name).string(), 640, 480), Error);
    }
    // A path inside a folder that does not exist also throws instead of returning with no file.
    EXPECT_THROW(WriteChartFile(data, (folder.path() / "no-such-folder" / "chart.png").string(), 640, 480), Error);
}

TEST(GuiChart, ViewZoomsAroundItsAnchorPansAndFollowsTheCrosshair) {
    ChartView view;
    // With 300 bars and 120 in view, the view shows the newest bars: first is 300 − 120 = 180 and
    // last is 299. A crosshair of −1 means there is none yet.
    view.Reset(300, 120);
    EXPECT_EQ(view.first(), 180);
    EXPECT_EQ(view.last(), 299);
    EXPECT_EQ(view.crosshair(), -1);

    // Zooming in at the middle keeps the middle bar in the middle.
    view.ZoomAt(240, 0.5, 0.5);
    EXPECT_EQ(view.count(), 60);
    EXPECT_NEAR(view.first() + view.count() / 2.0, 240, 1);
    // Zooming out at the right edge keeps the right edge; never more bars than there are.
    view.ZoomAt(view.last(), 1.0, 100);
    EXPECT_EQ(view.count(), 300);
    EXPECT_EQ(view.first(), 0);
    // Never fewer than the least; a factor that rounds to no change still moves a bar.
    view.ZoomAt(100, 0.5, 0.001);
    EXPECT_EQ(view.count(), ChartView::kLeastVisible);
    view.ZoomAt(100, 0.5, 1.01);
    EXPECT_EQ(view.count(), ChartView::kLeastVisible + 1);

    // Panning stops at both ends.
    view.Reset(300, 50);
    // Reset(300, 50) shows bars 250 to 299. A positive pan moves toward newer bars and stops at
    // the newest; a pan of −1000 stops at bar 0.
    view.Pan(10);
    EXPECT_EQ(view.last(), 299);
    view.Pan(-1000);
    EXPECT_EQ(view.first(), 0);

    // The crosshair starts at the newest bar in view and drags the range along.
    view.MoveCrosshair(-1);
    // With no crosshair, the first move places it on the newest bar in view (49, with bars 0 to 49
    // shown after the pan) instead of stepping from −1.
    EXPECT_EQ(view.crosshair(), 49);
    view.MoveCrosshair(1);
    // Moving past the last bar in view scrolls the range by one, so bar 50 becomes the last.
    EXPECT_EQ(view.crosshair(), 50);
    EXPECT_EQ(view.last(), 50);
    view.SetCrosshair(0);
    // At bar 0 a further step back is clamped and the crosshair stays at 0.
    view.MoveCrosshair(-1);
    EXPECT_EQ(view.crosshair(), 0);
    // An index past the end is clamped to 299, and the range follows it to the end.
    view.SetCrosshair(1000);
    EXPECT_EQ(view.crosshair(), 299);
    EXPECT_EQ(view.last(), 299);

    // Fewer bars than the least: all of them.
    view.Reset(4);
    // With only 4 bars, which is fewer than kLeastVisible, zooming in still shows all 4.
    view.ZoomAt(2, 0.5, 0.1);
    EXPECT_EQ(view.count(), 4);
    view.Reset(0);
    // With no bars, moving the crosshair leaves it at −1.
    view.MoveCrosshair(1);
    EXPECT_EQ(view.crosshair(), -1);
}

// Processes events until `done` holds or 30 s have passed.
template <typename Done>
bool WaitFor(Done done) {
    // The deadline is 30 s from the first call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Events are processed for up to 20 ms at a time; the 2 ms sleep keeps the loop from
        // spinning when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // done() is asked once more, so a condition met right at the deadline still counts.
    return done();
}

class ChartWindowTest : public ::testing::Test {
protected:
    // The simulated market is made by GenerateSyntheticMarket, with latency_ms added to each
    // request through FaultOptions. It is started, and the service hosts are pointed at its base
    // URL.
    void StartMarket(int latency_ms = 0) {
        sim::FaultOptions faults;
        faults.latency_ms = latency_ms;
        market_ = std::make_unique<sim::MarketSimulator>(sim::GenerateSyntheticMarket(3, 7, 250, LocalNow().date), faults);
        market_->Start();
        hosts_ = LegacyServiceHosts(market_->BaseUrl());
        // The store is switched off, so the chart windows in these tests do not use it.
        hosts_.store.enabled = false;
    }
    // Every chart window here is asked for history from six months before today.
    Date Start() const { return AddMonths(LocalNow().date, -6); }

    std::unique_ptr<sim::MarketSimulator> market_;
    ServiceHosts hosts_;
};

using GuiChartWindow = ChartWindowTest;

TEST_F(GuiChartWindow, LoadsOffTheGuiThreadThenKeysAndWheelMoveTheView) {
    StartMarket();
    const std::string code = market_->market().stocks().front().code;
    // A QPointer is used because pressing Escape destroys the window. The pointer becomes null
    // when that happens, and the test's end checks for this.
    QPointer<ChartWindow> window = new ChartWindow(hosts_, code, "测试名称", Start(), std::nullopt);
    EXPECT_EQ(window->windowTitle(), QString::fromStdString(code + " 测试名称 K线图"));
    // Right after construction, before any event runs, the window has no data and shows a loading
    // message, so loading does not happen in the constructor.
    EXPECT_FALSE(window->Loaded());
    EXPECT_TRUE(window->Message().startsWith(QStringLiteral("正在载入")));
    int painted = 0;
    // The hook counts paints, so the wait also requires at least one frame painted after loading.
    window->SetPaintedHook([&painted] { ++painted; });
    window->show();
    ASSERT_TRUE(WaitFor([&] { return window->Loaded() && painted > 0; })) << window->Message().toStdString();
    ASSERT_GT(window->Data()->bars.size(), 100u);
    EXPECT_EQ(window->Data()->code, code);

    const ChartView& view = window->View();
    const int last = view.last();
    // The first Left key places the crosshair on the last bar in view, not on the one before it;
    // the next two keys step back to last − 2, and Right steps forward to last − 1.
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(view.crosshair(), last);
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(view.crosshair(), last - 2);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(view.crosshair(), last - 1);

    // One notch forward over the middle shows fewer bars around the bar under the pointer.
    const ChartGeometry g(window->rect(), *window->Data(), view);
    const QPointF middle(g.price.center().x(), g.price.center().y());
    const int under = g.IndexAt(middle.x());
    const int before = view.count();
    // An angle delta of (0, 120) is one notch forward of a standard wheel.
    QWheelEvent wheel(middle, window->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    EXPECT_LT(view.count(), before);
    // After the zoom, the bar under the pointer is the same to within one bar, so the wheel zooms
    // around the pointer.
    EXPECT_NEAR(ChartGeometry(window->rect(), *window->Data(), view).IndexAt(middle.x()), under, 1);

    // Dragging to the right brings older bars in.
    const int first = view.first();
    // The button is pressed at x = 200, held while the pointer moves to 500, and released there: a
    // drag of 300 pixels to the right. The move event carries LeftButton in its button state, so
    // the window sees a drag.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QMouseEvent move(QEvent::MouseMove, QPointF(500, 200), window->mapToGlobal(QPointF(500, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(500, 200));
    EXPECT_LT(view.first(), first);

    QTest::keyClick(window, Qt::Key_Escape);
    // Deferred deletions are delivered here, so a deleteLater made when Escape closed the window
    // runs before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(GuiChartWindow, AStockWithoutHistoryShowsWhyInTheChartArea) {
    StartMarket();
    // The code 999999 is not in the simulated market, and with an empty name the title holds only
    // the code.
    ChartWindow window(hosts_, "999999", "", Start(), std::nullopt);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("999999 K线图"));
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Message().startsWith(QStringLiteral("无法显示K线图：")); }))
        << window.Message().toStdString();
    EXPECT_FALSE(window.Loaded());
    // Keys and the wheel do nothing without a chart.
    QTest::keyClick(&window, Qt::Key_Left);
    // Without a chart the crosshair stays at −1 after a key press.
    EXPECT_EQ(window.View().crosshair(), -1);
    // Grabbing renders the window with only the message to show and must still give an image.
    const QImage shown = window.grab().toImage();
    EXPECT_FALSE(shown.isNull());
}

TEST_F(GuiChartWindow, ClosingDuringASlowLoadGivesItUp) {
    // Each request waits 3 s, so the load is still under way when the window is destroyed 100 ms
    // after it is shown.
    StartMarket(3000);
    {
        // The window lives in this block and is destroyed at its end while the load is pending.
        ChartWindow window(hosts_, market_->market().stocks().front().code, "", Start(), std::nullopt);
        window.show();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Nothing of the given-up load reaches the window that is gone.
    QCoreApplication::processEvents();
    // Any event the given-up load posted is delivered now. The test has no expectations and passes
    // as long as delivering these events reaches nothing of the destroyed window.
    QCoreApplication::sendPostedEvents();
}

}  // namespace
}  // namespace qelvaro::gui
