#pragma once
// The K-line chart drawn with QPainter: one routine for the window, a PNG image and an SVG file.
// Candles (red up, green down) with MA5/MA10/MA20, the volume with its average, the analysis's
// MACD, the back-test's buy and sell marks, the newest bar's advice, and the crosshair's box.
#include <QColor>
#include <QRectF>
#include <QString>

#include "gui/chart/chart_view.h"
#include "screening/chart_data.h"

class QPainter;

namespace qelvaro::gui {

inline const QColor kChartUpColor(0xff, 0x33, 0x33);
inline const QColor kChartDownColor(0x00, 0xc0, 0x40);
inline const QColor kChartBackground(0x0c, 0x0c, 0x14);

// Where the chart's parts lie in `area` for `view` of `data`, and the price scale of the view.
struct ChartGeometry {
    ChartGeometry(const QRectF& area, const ChartData& data, const ChartView& view);

    QRectF header;  // the title and the averages' legend
    QRectF price;   // candles, averages, trade marks
    QRectF volume;
    QRectF macd;
    QRectF dates;   // the date labels under the MACD panel
    QRectF advice;  // the newest bar's advice
    double price_low = 0;
    double price_high = 1;
    double volume_high = 1;
    double macd_low = -1;
    double macd_high = 1;
    int first = 0;
    int count = 1;

    double Slot() const { return price.width() / count; }
    // The centre of bar `index` (an index of data.bars).
    double XOf(int index) const { return price.left() + (index - first + 0.5) * Slot(); }
    double YOfPrice(double value) const;
    double YOfVolume(double value) const;
    double YOfMacd(double value) const;
    // The bar under x (clamped to the bars in view), or -1 when there is none.
    int IndexAt(double x) const;
};

// Paints the chart of `data` into `area`.
void PaintChart(QPainter& painter, const QRectF& area, const ChartData& data, const ChartView& view);
// Paints `message` in the middle of an empty chart area (loading, or why there is no chart).
void PaintChartMessage(QPainter& painter, const QRectF& area, const QString& message);

// Volumes as the chart writes them: 1.23万, 4.56亿, else whole.
QString VolumeText(double volume);

}  // namespace qelvaro::gui
