// The back-test's HTML report: one self-contained page, the charts drawn as inline SVG.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/error.h"
#include "core/round.h"
#include "screening/backtest.h"

namespace qelvaro::backtest {
namespace {

// Each chart is a kWidth by kHeight SVG whose plot fills the area inside a kMargin border; the
// histogram splits the range of the gains into kBins equal bins.
constexpr double kWidth = 720;
constexpr double kHeight = 240;
constexpr double kMargin = 40;
constexpr int kBins = 30;

// Replaces the four characters that HTML treats specially, so names and labels can go into both
// element text and attribute values; every other byte, including UTF-8, is copied unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Number writes SVG coordinates and sizes with one decimal; Percent writes two decimals and
// appends "%".
std::string Number(double value) { return FormatDecimals(value, 1); }
std::string Percent(double value) { return FormatDecimals(value, 2) + "%"; }

// Opens an SVG of fixed size with a matching viewBox and a white, bordered background; each caller
// appends its shapes and closes the tag.
std::string SvgOpen() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" + Number(kHeight) +
           "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) + "\">\n" +
           "<rect x=\"0\" y=\"0\" width=\"" + Number(kWidth) + "\" height=\"" + Number(kHeight) +
           "\" fill=\"#fff\" stroke=\"#ccc\"/>\n";
}

std::string Label(double x, double y, const std::string& text, const char* anchor = "start") {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-size=\"11\" text-anchor=\"" + anchor + "\">" +
           Escape(text) + "</text>\n";
}

std::string EquitySvg(const Portfolio& portfolio) {
    std::string svg = SvgOpen();
    const auto& curve = portfolio.curve;
    if (curve.empty()) return svg + Label(kMargin, kHeight / 2, "没有交易") + "</svg>\n";
    // Low and high start at 1 so the dashed starting-capital line always lies inside the plot,
    // even when the curve never crosses 1.
    double low = 1, high = 1;
    for (const EquityPoint& p : curve) {
        low = std::min(low, p.equity);
        high = std::max(high, p.equity);
    }
    // A flat curve would make y_of divide by zero, so its span is widened slightly.
    if (high - low < 1e-9) high = low + 1e-9;
    const double w = kWidth - 2 * kMargin, h = kHeight - 2 * kMargin;
    // Maps high to the top margin and low to kHeight - kMargin; for example, low 0.8, high 1.2 and
    // v = 1 give 40 + 0.2 / 0.4 * 160 = 120.
    const auto y_of = [&](double v) { return kMargin + (high - v) / (high - low) * h; };
    // Points are spaced evenly by index, not by calendar date; a single point gets step 0 and sits
    // on the left margin.
    const double step = curve.size() > 1 ? w / static_cast<double>(curve.size() - 1) : 0;
    svg += "<polyline fill=\"none\" stroke=\"#c00\" stroke-width=\"1.2\" points=\"";
    for (std::size_t i = 0; i < curve.size(); ++i) {
        svg += Number(kMargin + step * static_cast<double>(i)) + "," + Number(y_of(curve[i].equity)) + " ";
    }
    svg += "\"/>\n";
    svg += "<line x1=\"" + Number(kMargin) + "\" y1=\"" + Number(y_of(1)) + "\" x2=\"" + Number(kWidth - kMargin) +
           "\" y2=\"" + Number(y_of(1)) + "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
    // The vertical axis is labelled with the high and low to three decimals, and the horizontal
    // axis with the first and last dates of the curve.
    svg += Label(4, kMargin, FormatDecimals(high, 3));
    svg += Label(4, kHeight - kMargin, FormatDecimals(low, 3));
    svg += Label(kMargin, kHeight - 12, FormatDate(curve.front().date));
    svg += Label(kWidth - kMargin, kHeight - 12, FormatDate(curve.back().date), "end");
    return svg + "</svg>\n";
}

std::string HistogramSvg(const std::vector<Trade>& trades) {
    std::string svg = SvgOpen();
    if (trades.empty()) return svg + Label(kMargin, kHeight / 2, "没有交易") + "</svg>\n";
    double low = trades.front().gain, high = low;
    for (const Trade& t : trades) {
        low = std::min(low, t.gain);
        high = std::max(high, t.gain);
    }
    // When every gain is equal, the span is floored so the division below stays finite, and all
    // trades fall into bin 0.
    const double span = std::max(high - low, 1e-9);
    std::vector<int> bins(kBins, 0);
    for (const Trade& t : trades) {
        // The bin is (gain - low) / span * kBins; for example, low -10, high 20 and gain 5 give 15
        // / 30 * 30 = bin 15. The highest gain gives exactly kBins and is clamped into the last
        // bin.
        const int b = std::min(kBins - 1, static_cast<int>((t.gain - low) / span * kBins));
        ++bins[static_cast<std::size_t>(b)];
    }
    // The list of trades is not empty, so most is at least 1; the fullest bin fills the height h.
    const int most = *std::max_element(bins.begin(), bins.end());
    const double w = (kWidth - 2 * kMargin) / kBins, h = kHeight - 2 * kMargin;
    for (int b = 0; b < kBins; ++b) {
        const double bar = h * bins[static_cast<std::size_t>(b)] / most;
        // A bin whose upper edge is at or below 0 holds only losses and is drawn green; any other
        // bin is drawn red.
        const bool loss = low + span * (b + 1) / kBins <= 0;
        // The width w - 1 leaves a one-unit gap between neighbouring bars.
        svg += "<rect x=\"" + Number(kMargin + w * b) + "\" y=\"" + Number(kMargin + h - bar) + "\" width=\"" +
               Number(std::max(0.0, w - 1)) + "\" height=\"" + Number(bar) + "\" fill=\"" +
               (loss ? "#393" : "#c33") + "\"/>\n";
    }
    svg += Label(4, kMargin, std::to_string(most) + "笔");
    svg += Label(kMargin, kHeight - 12, Percent(low));
    svg += Label(kWidth - kMargin, kHeight - 12, Percent(high), "end");
    return svg + "</svg>\n";
}

// Each cell is escaped and wrapped in the tag, which is td by default and th for header rows.
std::string Row(std::initializer_list<std::string> cells, const char* tag = "td") {
    std::string row = "<tr>";
    for (const std::string& cell : cells) row += std::string("<") + tag + ">" + Escape(cell) + "</" + tag + ">";
    return row + "</tr>\n";
}

}  // namespace

void WriteReport(const Result& result, const Options& options, const std::filesystem::path& path) {
    const Summary& s = result.summary;
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>策略回测报告</title>\n"
         << "<style>body{font-family:sans-serif;margin:24px}table{border-collapse:collapse;margin:8px 0 20px}"
         << "td,th{border:1px solid #ccc;padding:3px 10px;text-align:right}th{background:#f3f3f3}</style>\n"
         << "</head>\n<body>\n<h1>策略回测报告</h1>\n";
    html << "<h2>概况</h2>\n<table>\n";
    html << Row({"回测区间", FormatDate(options.start) + "至" + FormatDate(options.end)});
    html << Row({"板块", options.board});
    html << Row({"股票数", std::to_string(s.stocks)});
    html << Row({"无法分析", std::to_string(s.failed)});
    html << Row({"交易次数", std::to_string(s.trades)});
    html << Row({"获利次数", std::to_string(s.wins)});
    html << Row({"胜率", Percent(s.win_rate)});
    html << Row({"平均每笔收益", Percent(s.mean_gain)});
    html << Row({"每笔收益中位数", Percent(s.median_gain)});
    html << Row({"平均持有天数", FormatDecimals(s.mean_days, 1)});
    html << Row({"等权组合最终收益", Percent(s.portfolio.final_return)});
    html << Row({"等权组合最大回撤", Percent(s.portfolio.max_drawdown)});
    html << "</table>\n";
    // best is -1 when there are no trades; once best is set, worst is read as an index into the
    // same trades.
    if (s.best >= 0) {
        html << "<h2>最佳与最差交易</h2>\n<table>\n";
        html << Row({"", "代码", "名称", "买入日期", "卖出日期", "天数", "收益"}, "th");
        for (const auto& [label, index] : {std::pair<std::string, int>{"最佳", s.best}, {"最差", s.worst}}) {
            const Trade& t = result.trades[static_cast<std::size_t>(index)];
            html << Row({label, t.code, t.name, FormatDate(t.buy), FormatDate(t.sell), std::to_string(t.days),
                         Percent(t.gain)});
        }
        html << "</table>\n";
    }
    html << "<h2>分年收益</h2>\n<table>\n";
    html << Row({"年份", "交易次数", "胜率", "平均收益", "累计收益"}, "th");
    // The map keeps the years in ascending order, and the win rate is worked out here, e.g. 3 wins
    // in 4 trades -> 75.00%.
    for (const auto& [year, y] : s.years) {
        html << Row({std::to_string(year), std::to_string(y.trades), Percent(y.wins * 100.0 / y.trades),
                     Percent(y.mean_gain), Percent(y.total_gain)});
    }
    html << "</table>\n";
    // The charts follow the tables: the equity curve comes from the summary's portfolio, and the
    // histogram from every trade.
    html << "<h2>等权组合净值</h2>\n" << EquitySvg(s.portfolio);
    html << "<h2>每笔收益分布</h2>\n" << HistogramSvg(result.trades);
    html << "</body>\n</html>\n";

    // The page is built completely in memory first; binary mode keeps "\n" line ends as they are,
    // and trunc replaces any existing file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << html.str();
    file.close();
    // The stream is checked after close, so a failure to open, write or flush surfaces as one
    // Error naming the path.
    if (!file) throw Error("无法写入回测报告：" + path.string());
}

}  // namespace qelvaro::backtest
