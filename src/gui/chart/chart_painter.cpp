/*
 * Paints a candlestick chart with volume and MACD panels into any QPainter area. ChartGeometry
 * lays out the header, the three stacked panels, the date strip and the advice strip, and fixes
 * each panel's value range from the bars in view. The draw helpers then map values to pixels
 * through its YOf functions and bars to x through XOf. PaintChart runs them in a fixed order:
 * frames and labels first, clipped series next, then legends, advice and the crosshair on top.
 * Save and restore around the whole leave the caller's painter state unchanged.
 */
#include "gui/chart/chart_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qelvaro::gui {
namespace {

// Layout sizes in pixels; ChartGeometry divides the area with them.
constexpr double kAxisWidth = 68;     // the price labels at the right
constexpr double kMargin = 6;
constexpr double kHeaderHeight = 22;
constexpr double kDatesHeight = 20;
constexpr double kAdviceHeight = 40;
constexpr double kPanelGap = 4;
constexpr double kPanelTitle = 16;    // the legend line at the top of the volume and MACD panels

const QColor kGridColor(0x30, 0x30, 0x44);
const QColor kTextColor(0xc8, 0xc8, 0xd0);
const QColor kMa5Color(0xf0, 0xf0, 0xf0);
const QColor kMa10Color(0xff, 0xd0, 0x30);
const QColor kMa20Color(0xe0, 0x50, 0xe0);
const QColor kVolumeAverageColor(0xff, 0xd0, 0x30);
const QColor kDifColor(0xf0, 0xf0, 0xf0);
const QColor kDeaColor(0xff, 0xd0, 0x30);
const QColor kBuyColor(0xff, 0x99, 0x00);
const QColor kSellColor(0x30, 0xb0, 0xff);
const QColor kCrosshairColor(0xa0, 0xa0, 0xb0);

// The families are tried in order, so Chinese labels get a CJK font where one is installed, with
// DejaVu Sans as the last named choice.
QFont ChartFont(int pixels, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Number(double value, int decimals = 2) { return QString::number(value, 'f', decimals); }
// A plus sign appears only for positive values; negatives carry their own minus and zero gets
// none. Signed(3.5, 1) gives "+3.5" and Signed(0) gives "0.00".
QString Signed(double value, int decimals = 2) {
    return (value > 0 ? QStringLiteral("+") : QString()) + Number(value, decimals);
}
bool Finite(double value) { return std::isfinite(value); }

// Maps a value linearly so that `low` lands on the bottom edge and `high` on the top. With low 10,
// high 20 and a rect from y 0 to 100, the value 15 goes to y 50. An empty or NaN range puts every
// value at the vertical centre.
double Scale(double value, double low, double high, const QRectF& rect) {
    if (!(high > low)) return rect.center().y();
    return rect.bottom() - (value - low) / (high - low) * rect.height();
}

// Draws `parts` (text, colour) one after the other from `origin` on the base line.
void DrawLegend(QPainter& painter, QPointF origin, const std::vector<std::pair<QString, QColor>>& parts) {
    const QFontMetricsF metrics(painter.font());
    for (const auto& [text, color] : parts) {
        painter.setPen(color);
        painter.drawText(origin, text);
        origin.rx() += metrics.horizontalAdvance(text) + 10;
    }
}

// A line through the finite values of the bars in view.
template <typename Value>
void DrawSeries(QPainter& painter, const ChartGeometry& g, const ChartData& data, const QColor& color, Value value,
                double (ChartGeometry::*y_of)(double) const) {
    // A non-finite value ends the current subpath, so a missing value leaves a gap instead of a
    // line to zero. `y_of` picks the panel whose scale the line uses.
    QPainterPath path;
    bool open = false;
    for (int i = g.first; i < g.first + g.count; ++i) {
        const double v = value(data.bars[static_cast<std::size_t>(i)]);
        if (!Finite(v)) {
            open = false;
            continue;
        }
        const QPointF point(g.XOf(i), (g.*y_of)(v));
        if (open) {
            path.lineTo(point);
        } else {
            path.moveTo(point);
            open = true;
        }
    }
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// Draws the outer rectangle plus `lines` minus 1 dotted rules at equal steps, so the price panel's
// 4 gives three rules.
void DrawFrame(QPainter& painter, const QRectF& rect, int lines) {
    painter.setPen(QPen(kGridColor, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    QPen dotted(kGridColor, 1, Qt::DotLine);
    painter.setPen(dotted);
    for (int k = 1; k < lines; ++k) {
        const double y = rect.top() + rect.height() * k / lines;
        painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    }
}

// The value labels at the right of `rect`, `lines` + 1 of them from `high` down to `low`.
void DrawAxisLabels(QPainter& painter, const QRectF& rect, double low, double high, int lines,
                    const std::function<QString(double)>& text) {
    painter.setPen(kTextColor);
    const QFontMetricsF metrics(painter.font());
    for (int k = 0; k <= lines; ++k) {
        // With low 10, high 20 and 4 lines the labels read 20, 17.5, 15, 12.5 and 10, from top to
        // bottom.
        const double value = high - (high - low) * k / lines;
        const double y = rect.top() + rect.height() * k / lines;
        // The base line sits near each rule's height but is clamped so that the top label stays
        // inside the rect and the bottom one does not drop below it.
        const double base = std::clamp(y + metrics.ascent() / 2 - 1, rect.top() + metrics.ascent(), rect.bottom());
        painter.drawText(QPointF(rect.right() + 4, base), text(value));
    }
}

void DrawCandles(QPainter& painter, const ChartGeometry& g, const ChartData& data) {
    // Bodies take 70 % of a bar's slot, floored and at least 1 px wide. x is rounded and shifted
    // half a pixel so that a 1 px wick falls on one pixel column while antialiasing is off.
    const double body = std::max(1.0, std::floor(g.Slot() * 0.7));
    for (int i = g.first; i < g.first + g.count; ++i) {
        const ChartBar& bar = data.bars[static_cast<std::size_t>(i)];
        const QColor color = bar.Up() ? kChartUpColor : kChartDownColor;
        const double x = std::round(g.XOf(i)) + 0.5;
        painter.setPen(QPen(color, 1));
        painter.drawLine(QPointF(x, g.YOfPrice(bar.high)), QPointF(x, g.YOfPrice(bar.low)));
        // Screen y grows downwards, so the higher of open and close gives the body's top. A
        // minimum height of 1 px keeps a bar with open equal to close visible.
        const double top = g.YOfPrice(std::max(bar.open, bar.close));
        const double bottom = g.YOfPrice(std::min(bar.open, bar.close));
        const QRectF rect(x - body / 2, top, body, std::max(1.0, bottom - top));
        painter.fillRect(rect, color);
    }
}

void DrawTradeMarks(QPainter& painter, const ChartGeometry& g, const ChartData& data) {
    const QFontMetricsF metrics(painter.font());
    // Marks scale with the slot but stay between 5 and 9 px. A buy is an upward triangle 3 px
    // under the bar's low with its label below it; a sell is a downward triangle 3 px over the
    // high with its label above it.
    const double size = std::clamp(g.Slot() * 0.8, 5.0, 9.0);
    const auto in_view = [&g](int i) { return i >= g.first && i < g.first + g.count; };
    const auto draw_buy = [&](int index) {
        const ChartBar& bar = data.bars[static_cast<std::size_t>(index)];
        const double x = g.XOf(index);
        const double y = g.YOfPrice(bar.low) + 3;
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBuyColor);
        painter.drawPolygon(QPolygonF({QPointF(x, y), QPointF(x - size / 2, y + size), QPointF(x + size / 2, y + size)}));
        painter.setPen(kBuyColor);
        const QString text = QStringLiteral("买");
        painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2, y + size + metrics.ascent()), text);
    };
    // A trade still held: its buy alone.
    if (data.open_buy_index >= 0 && in_view(data.open_buy_index)) draw_buy(data.open_buy_index);
    // The still-held buy is drawn before the trades. Each trade then draws its buy and its sell
    // only when that bar is in view.
    for (const ChartTradeMark& trade : data.trades) {
        const QColor gain_color = trade.gain >= 0 ? kChartUpColor : kChartDownColor;
        const QString gain = Signed(trade.gain, 1) + QStringLiteral("%");
        if (trade.buy_index >= 0 && in_view(trade.buy_index)) draw_buy(trade.buy_index);
        if (trade.sell_index >= 0 && in_view(trade.sell_index)) {
            const ChartBar& bar = data.bars[static_cast<std::size_t>(trade.sell_index)];
            const double x = g.XOf(trade.sell_index);
            const double y = g.YOfPrice(bar.high) - 3;
            painter.setPen(Qt::NoPen);
            painter.setBrush(kSellColor);
            painter.drawPolygon(QPolygonF({QPointF(x, y), QPointF(x - size / 2, y - size), QPointF(x + size / 2, y - size)}));
            const QString sell = QStringLiteral("卖");
            const double width = metrics.horizontalAdvance(sell + gain);
            // The sell label, the text 卖 followed by the signed gain in the gain's colour, is
            // shifted sideways to stay within the price panel.
            const double left = std::clamp(x - width / 2, g.price.left(), g.price.right() - width);
            const double base = y - size - metrics.descent() - 1;
            painter.setPen(kSellColor);
            painter.drawText(QPointF(left, base), sell);
            painter.setPen(gain_color);
            painter.drawText(QPointF(left + metrics.horizontalAdvance(sell), base), gain);
        }
        // The holding's span, dashed, from the buy's low to the sell's high.
        if (trade.buy_index >= 0 && trade.sell_index >= 0 && (in_view(trade.buy_index) || in_view(trade.sell_index))) {
            // The dashed line joins the closes of the buy and sell bars. It is drawn when either
            // end is in view and clipped to the price panel, so the part outside it is cut off.
            painter.setPen(QPen(gain_color, 1, Qt::DashLine));
            const auto& buy = data.bars[static_cast<std::size_t>(trade.buy_index)];
            const auto& sell = data.bars[static_cast<std::size_t>(trade.sell_index)];
            painter.save();
            painter.setClipRect(g.price);
            painter.drawLine(QPointF(g.XOf(trade.buy_index), g.YOfPrice(buy.close)),
                             QPointF(g.XOf(trade.sell_index), g.YOfPrice(sell.close)));
            painter.restore();
        }
    }
}

void DrawVolume(QPainter& painter, const ChartGeometry& g, const ChartData& data) {
    const double body = std::max(1.0, std::floor(g.Slot() * 0.7));
    for (int i = g.first; i < g.first + g.count; ++i) {
        const ChartBar& bar = data.bars[static_cast<std::size_t>(i)];
        const double x = std::round(g.XOf(i)) + 0.5;
        // Bars rise from the panel's bottom on a scale from zero to volume_high, and the volume
        // average line is drawn over them.
        const double top = g.YOfVolume(bar.volume);
        painter.fillRect(QRectF(x - body / 2, top, body, g.volume.bottom() - top), bar.Up() ? kChartUpColor : kChartDownColor);
    }
    DrawSeries(painter, g, data, kVolumeAverageColor, [](const ChartBar& b) { return b.volume_average; },
               &ChartGeometry::YOfVolume);
}

void DrawMacd(QPainter& painter, const ChartGeometry& g, const ChartData& data) {
    // The histogram grows from the zero line up or down by the sign of the macd value, in the up
    // colour for zero and above, and the DIF and DEA lines go over it. The geometry's range always
    // includes zero, so the zero line lies inside the panel.
    const double zero = g.YOfMacd(0);
    painter.setPen(QPen(kGridColor, 1));
    painter.drawLine(QPointF(g.macd.left(), zero), QPointF(g.macd.right(), zero));
    for (int i = g.first; i < g.first + g.count; ++i) {
        const ChartBar& bar = data.bars[static_cast<std::size_t>(i)];
        const double x = std::round(g.XOf(i)) + 0.5;
        painter.setPen(QPen(bar.macd >= 0 ? kChartUpColor : kChartDownColor, 1));
        painter.drawLine(QPointF(x, zero), QPointF(x, g.YOfMacd(bar.macd)));
    }
    DrawSeries(painter, g, data, kDifColor, [](const ChartBar& b) { return b.dif; }, &ChartGeometry::YOfMacd);
    DrawSeries(painter, g, data, kDeaColor, [](const ChartBar& b) { return b.dea; }, &ChartGeometry::YOfMacd);
}

void DrawDates(QPainter& painter, const ChartGeometry& g, const ChartData& data) {
    painter.setPen(kTextColor);
    const QFontMetricsF metrics(painter.font());
    const double label = metrics.horizontalAdvance(QStringLiteral("0000-00-00")) + 16;
    // A label's room is the width of a ten-character date plus 16 px, and the step skips enough
    // bars to give it that room. For example, 76 px of room over an 8 px slot gives a label every
    // 10 bars.
    const int step = std::max(1, static_cast<int>(std::ceil(label / g.Slot())));
    double taken_up_to = -INFINITY;  // the right end of the last label
    for (int i = g.first; i < g.first + g.count; i += step) {
        const QString text = Q(data.bars[static_cast<std::size_t>(i)].date);
        const double x = g.XOf(i);
        // Labels stop at the first one that would run past the axis's right edge. One starting
        // within 8 px of the previous label's end is skipped, and a label is pushed right so it
        // never starts left of the panel.
        if (x + metrics.horizontalAdvance(text) / 2 > g.price.right() + kAxisWidth) break;
        const double left = std::max(g.price.left(), x - metrics.horizontalAdvance(text) / 2);
        if (left < taken_up_to + 8) continue;
        taken_up_to = left + metrics.horizontalAdvance(text);
        painter.setPen(QPen(kGridColor, 1, Qt::DotLine));
        // Each shown date also gets a dotted vertical rule through all three panels.
        for (const QRectF* rect : {&g.price, &g.volume, &g.macd}) {
            painter.drawLine(QPointF(x, rect->top()), QPointF(x, rect->bottom()));
        }
        painter.setPen(kTextColor);
        painter.drawText(QPointF(left, g.dates.top() + metrics.ascent() + 3), text);
    }
}

// Draws a dashed vertical line through all panels at the bar, a dashed horizontal line at its
// close across the price panel, the close in a tag on the axis, and a box of the bar's values.
void DrawCrosshair(QPainter& painter, const ChartGeometry& g, const ChartData& data, int index) {
    const ChartBar& bar = data.bars[static_cast<std::size_t>(index)];
    const double x = g.XOf(index);
    painter.setPen(QPen(kCrosshairColor, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, g.price.top()), QPointF(x, g.macd.bottom()));
    const double y = g.YOfPrice(bar.close);
    painter.drawLine(QPointF(g.price.left(), y), QPointF(g.price.right(), y));
    // The close on the axis.
    const QFontMetricsF metrics(painter.font());
    const QRectF tag(g.price.right() + 1, y - metrics.height() / 2, kAxisWidth - 2, metrics.height());
    painter.fillRect(tag, QColor(0x20, 0x40, 0x90));
    painter.setPen(Qt::white);
    painter.drawText(tag.adjusted(3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, Number(bar.close));

    // The change is coloured up above zero, down below zero and plain at exactly zero.
    const QColor change_color = bar.change_percent > 0   ? kChartUpColor
                                : bar.change_percent < 0 ? kChartDownColor
                                                         : kTextColor;
    // A signal other than the text 买, including an empty one, takes the down colour.
    const std::vector<std::pair<QString, std::pair<QString, QColor>>> rows = {
        {QStringLiteral("日期"), {Q(bar.date), kTextColor}},
        {QStringLiteral("开盘"), {Number(bar.open), kTextColor}},
        {QStringLiteral("最高"), {Number(bar.high), kTextColor}},
        {QStringLiteral("最低"), {Number(bar.low), kTextColor}},
        {QStringLiteral("收盘"), {Number(bar.close), kTextColor}},
        {QStringLiteral("涨跌幅"), {Signed(bar.change_percent) + QStringLiteral("%"), change_color}},
        {QStringLiteral("成交量"), {VolumeText(bar.volume), kTextColor}},
        {QStringLiteral("趋势"), {Q(bar.phase), kTextColor}},
        {QStringLiteral("信号"), {Q(bar.signal), bar.signal == "买" ? kChartUpColor : kChartDownColor}},
    };
    double label_width = 0;
    double value_width = 0;
    for (const auto& [label, value] : rows) {
        label_width = std::max(label_width, metrics.horizontalAdvance(label));
        value_width = std::max(value_width, metrics.horizontalAdvance(value.first));
    }
    const double line = metrics.height() + 2;
    // The box is as wide as the widest label plus the widest value plus 24 px of padding and gap.
    // Each row is one font height plus 2 px.
    const double width = label_width + value_width + 24;
    const double height = line * static_cast<double>(rows.size()) + 8;
    // The box keeps away from the crosshair: at the left, or at the right when the bar is there.
    const bool left_side = x > g.price.center().x();
    const QRectF box(left_side ? g.price.left() + 4 : g.price.right() - width - 4, g.price.top() + 4, width, height);
    painter.setPen(QPen(kCrosshairColor, 1));
    painter.setBrush(QColor(0x10, 0x10, 0x20, 230));
    painter.drawRect(box);
    double base = box.top() + 4 + metrics.ascent();
    for (const auto& [label, value] : rows) {
        painter.setPen(kTextColor);
        painter.drawText(QPointF(box.left() + 8, base), label);
        painter.setPen(value.second);
        painter.drawText(QPointF(box.right() - 8 - metrics.horizontalAdvance(value.first), base), value.first);
        base += line;
    }
}

}  // namespace

// first and count come from the view. count is at least 1 even for an empty view, so the layout
// arithmetic always has a span.
ChartGeometry::ChartGeometry(const QRectF& area, const ChartData& data, const ChartView& view) {
    first = view.count() > 0 ? view.first() : 0;
    count = std::max(view.count(), 1);
    // Every panel leaves kAxisWidth at the right for labels; only the advice strip runs the full
    // width between the margins. Below the 22 px header, the space above the dates, less two gaps
    // and two legend lines and never under 30 px, is split 60/17/23. An area 600 px high gives 478
    // px: price 286.8, volume 81.26 and MACD 109.94, with the MACD panel ending exactly on the
    // date strip at y 540.
    const double left = area.left() + kMargin;
    const double right = area.right() - kAxisWidth;
    header = QRectF(left, area.top(), right - left, kHeaderHeight);
    advice = QRectF(left, area.bottom() - kAdviceHeight, area.width() - 2 * kMargin, kAdviceHeight - 2);
    dates = QRectF(left, advice.top() - kDatesHeight, right - left, kDatesHeight);
    const double top = header.bottom();
    const double space = std::max(30.0, dates.top() - top - 2 * kPanelGap - 2 * kPanelTitle);
    price = QRectF(left, top, right - left, space * 0.6);
    volume = QRectF(left, price.bottom() + kPanelGap + kPanelTitle, right - left, space * 0.17);
    macd = QRectF(left, volume.bottom() + kPanelGap + kPanelTitle, right - left, space * 0.23);

    // Without bars in view the ranges keep their initial values; PaintChart returns before
    // building a geometry in that case.
    if (data.bars.empty() || view.count() == 0) return;
    double low = INFINITY;
    double high = -INFINITY;
    double vol = 0;
    // The MACD extremes start at 0, so the panel's range always includes zero.
    double m_low = 0;
    double m_high = 0;
    // The size test guards against a view that reaches past the bars.
    for (int i = first; i < first + count && i < static_cast<int>(data.bars.size()); ++i) {
        const ChartBar& bar = data.bars[static_cast<std::size_t>(i)];
        low = std::min(low, bar.low);
        high = std::max(high, bar.high);
        // A moving average widens the range only when it is finite and positive, so NaN or a value
        // of 0 or below never stretches the scale.
        for (double v : {bar.ma5, bar.ma10, bar.ma20}) {
            if (Finite(v) && v > 0) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        vol = std::max({vol, bar.volume, Finite(bar.volume_average) ? bar.volume_average : 0.0});
        m_low = std::min({m_low, bar.dif, bar.dea, bar.macd});
        m_high = std::max({m_high, bar.dif, bar.dea, bar.macd});
    }
    // A flat range is widened by 1 on each side. Then 10 % of the range is added above and below,
    // so low 10 and high 20 become 9 and 21.
    if (!(high > low)) {
        high = low + 1;
        low -= 1;
    }
    // Room above and below for the trade marks and their labels.
    const double pad = (high - low) * 0.1;
    price_low = low - pad;
    price_high = high + pad;
    // Volume reaches 5 % above the largest volume or average, or 1 when all of them are zero.
    volume_high = vol > 0 ? vol * 1.05 : 1;
    if (!(m_high > m_low)) m_high = m_low + 1;
    const double m_pad = (m_high - m_low) * 0.05;
    macd_low = m_low - m_pad;
    macd_high = m_high + m_pad;
}

double ChartGeometry::YOfPrice(double value) const { return Scale(value, price_low, price_high, price); }
double ChartGeometry::YOfVolume(double value) const { return Scale(value, 0, volume_high, volume); }
double ChartGeometry::YOfMacd(double value) const { return Scale(value, macd_low, macd_high, macd); }

// Returns the slot under x, counted from the price panel's left edge and clamped into the view. An
// x left of the panel gives first and an x past the right gives the last bar in view; -1 comes
// only when count is 0 or below.
int ChartGeometry::IndexAt(double x) const {
    if (count <= 0) return -1;
    const int offset = static_cast<int>(std::floor((x - price.left()) / Slot()));
    return first + std::clamp(offset, 0, count - 1);
}

// 123456 gives "12.35" with the 万 suffix, and 3.2e8 gives "3.20" with 亿. Below 1e4 the whole
// number is shown without decimals.
QString VolumeText(double volume) {
    if (std::fabs(volume) >= 1e8) return Number(volume / 1e8) + QStringLiteral("亿");
    if (std::fabs(volume) >= 1e4) return Number(volume / 1e4) + QStringLiteral("万");
    return Number(volume, 0);
}

// Fills the whole area with the background and centres the wrapped message 20 px inside its edges.
void PaintChartMessage(QPainter& painter, const QRectF& area, const QString& message) {
    painter.fillRect(area, kChartBackground);
    painter.setFont(ChartFont(16));
    painter.setPen(kTextColor);
    painter.drawText(area.adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, message);
}

void PaintChart(QPainter& painter, const QRectF& area, const ChartData& data, const ChartView& view) {
    // Drawing needs bars, a non-empty view and a view whose last index lies within the bars;
    // otherwise the message takes the chart's place.
    if (data.bars.empty() || view.count() == 0 || view.last() >= static_cast<int>(data.bars.size())) {
        PaintChartMessage(painter, area, QStringLiteral("没有可显示的K线"));
        return;
    }
    painter.save();
    painter.fillRect(area, kChartBackground);
    // Antialiasing stays off for the grid, candles, volume and MACD bars so that 1 px lines stay
    // sharp. It is turned on only inside the price clip for the moving averages, and the restore
    // there turns it off again.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const ChartGeometry g(area, data, view);
    const QFont font = ChartFont(12);
    painter.setFont(font);
    const QFontMetricsF metrics(font);

    DrawFrame(painter, g.price, 4);
    DrawFrame(painter, g.volume, 2);
    DrawFrame(painter, g.macd, 2);
    DrawDates(painter, g, data);
    DrawAxisLabels(painter, g.price, g.price_low, g.price_high, 4, [](double v) { return Number(v); });
    DrawAxisLabels(painter, g.volume, 0, g.volume_high, 2, [](double v) { return VolumeText(v); });
    DrawAxisLabels(painter, g.macd, g.macd_low, g.macd_high, 2, [](double v) { return Number(v, 3); });

    painter.save();
    // Each panel clip is widened by one pixel to the right and down, so strokes on the panel's own
    // edge stay visible.
    painter.setClipRect(g.price.adjusted(0, 0, 1, 1));
    DrawCandles(painter, g, data);
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawSeries(painter, g, data, kMa5Color, [](const ChartBar& b) { return b.ma5; }, &ChartGeometry::YOfPrice);
    DrawSeries(painter, g, data, kMa10Color, [](const ChartBar& b) { return b.ma10; }, &ChartGeometry::YOfPrice);
    DrawSeries(painter, g, data, kMa20Color, [](const ChartBar& b) { return b.ma20; }, &ChartGeometry::YOfPrice);
    painter.restore();
    painter.save();
    // Trade marks are clipped to the whole area only, because their labels may reach outside the
    // price panel.
    painter.setClipRect(area);
    DrawTradeMarks(painter, g, data);
    painter.restore();
    painter.save();
    painter.setClipRect(g.volume.adjusted(0, 0, 1, 1));
    DrawVolume(painter, g, data);
    painter.restore();
    painter.save();
    painter.setClipRect(g.macd.adjusted(0, 0, 1, 1));
    DrawMacd(painter, g, data);
    painter.restore();

    // The legends read the crosshair's bar, else the newest in view.
    const int shown = view.crosshair() >= 0 ? view.crosshair() : view.last();
    const ChartBar& bar = data.bars[static_cast<std::size_t>(shown)];
    const auto average = [](double v) { return Finite(v) ? Number(v) : QStringLiteral("—"); };
    painter.setFont(ChartFont(13, true));
    // The title is the code, then the name when there is one, then a fixed suffix. The MA legend
    // starts 16 px after the title on the same base line.
    const QString title = Q(data.code) + (data.name.empty() ? QString() : QStringLiteral(" ") + Q(data.name)) +
                          QStringLiteral(" 日线");
    // The base line centres the bold font's ascent within the header's height.
    const double base = g.header.top() + (kHeaderHeight + QFontMetricsF(painter.font()).ascent()) / 2 - 2;
    painter.setPen(Qt::white);
    painter.drawText(QPointF(g.header.left(), base), title);
    const double title_width = QFontMetricsF(painter.font()).horizontalAdvance(title) + 16;
    painter.setFont(font);
    DrawLegend(painter, QPointF(g.header.left() + title_width, base),
               {{QStringLiteral("MA5 ") + average(bar.ma5), kMa5Color},
                {QStringLiteral("MA10 ") + average(bar.ma10), kMa10Color},
                {QStringLiteral("MA20 ") + average(bar.ma20), kMa20Color}});
    DrawLegend(painter, QPointF(g.volume.left() + 2, g.volume.top() - 4),
               {{QStringLiteral("成交量 ") + VolumeText(bar.volume), kTextColor},
                {QStringLiteral("均量5 ") + VolumeText(bar.volume_average), kVolumeAverageColor}});
    DrawLegend(painter, QPointF(g.macd.left() + 2, g.macd.top() - 4),
               {{QStringLiteral("MACD"), kTextColor},
                {QStringLiteral("DIF ") + Number(bar.dif, 3), kDifColor},
                {QStringLiteral("DEA ") + Number(bar.dea, 3), kDeaColor},
                {QStringLiteral("柱 ") + Number(bar.macd, 3), bar.macd >= 0 ? kChartUpColor : kChartDownColor}});

    painter.setPen(kTextColor);
    // The advice line is dated by the newest bar of all the data, not of the view.
    const QString advice = QStringLiteral("最新策略（") + Q(data.bars.back().date) + QStringLiteral("）：") + Q(data.advice);
    painter.drawText(g.advice, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, advice);

    // The crosshair goes last, over everything else, and only when its bar lies within the view.
    if (view.crosshair() >= 0 && view.crosshair() >= g.first && view.crosshair() < g.first + g.count) {
        DrawCrosshair(painter, g, data, view.crosshair());
    }
    painter.restore();
}

}  // namespace qelvaro::gui
