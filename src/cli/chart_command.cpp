// qelvaro-cli chart CODE [--start yyyy-MM-dd] [--out FILE.png|FILE.svg] [--size WxH] [--date yyyy-MM-dd]
#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/clock.h"
#include "gui/chart/chart_file.h"
#include "screening/chart_data.h"
#include "screening/run_settings.h"

namespace qelvaro::cli {
namespace {

constexpr const char* kUsage =
    "用法：qelvaro-cli chart 代码 [--start yyyy-MM-dd] [--out 文件.png|文件.svg] [--size 宽x高] [--date yyyy-MM-dd]\n";

// Each side of the picture must lie within these pixel bounds, both ends included.
constexpr int kLeastSide = 200;
constexpr int kMostSide = 8000;

// "WxH" (also "W×H" or "WXH") with both sides within the bounds.
std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
    // An ASCII x or X is looked for first; "×" is searched for only when neither is present, and
    // its skip is its UTF-8 byte length.
    std::size_t split = text.find_first_of("xX");
    std::size_t skip = 1;
    if (split == std::string::npos) {
        split = text.find("×");
        skip = std::string("×").size();
    }
    if (split == std::string::npos) return std::nullopt;
    const auto side = [](std::string_view part) -> std::optional<int> {
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Rejects an empty side, a non-number and trailing characters, so "1200px" fails.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        // A side of 100, as in "100x800", is outside the bounds and rejects the whole size.
        if (value < kLeastSide || value > kMostSide) return std::nullopt;
        return value;
    };
    const auto width = side(std::string_view(text).substr(0, split));
    // For "1200x800", split is 4 and skip is 1, so the height text is "800".
    const auto height = side(std::string_view(text).substr(split + skip));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

// Returns exit code 2, so each caller can return its result directly.
int BadArgument(const std::string& message) {
    std::cerr << "参数错误：" << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int RunChart(const Args& args, const ServiceHosts& hosts) {
    std::optional<std::string> code;
    std::optional<Date> start;
    std::optional<Date> day;
    std::string out;
    // Used when --size is not given.
    std::pair<int, int> size{1200, 800};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--start" || arg == "--out" || arg == "--size" || arg == "--date") {
            if (i + 1 >= args.size()) return BadArgument(arg + " 后面缺少值");
            const std::string& value = args[++i];
            if (arg == "--start") {
                start = ParseDate(value);
                if (!start) return BadArgument("--start 的日期无效：" + value + "（应为 yyyy-MM-dd）");
            } else if (arg == "--out") {
                out = value;
            } else if (arg == "--size") {
                const auto parsed = ParseSize(value);
                if (!parsed) {
                    return BadArgument("--size 的值无效：" + value + "（应为 宽x高，如 1200x800，每边 " +
                                       std::to_string(kLeastSide) + " 至 " + std::to_string(kMostSide) + " 像素）");
                }
                size = *parsed;
            } else if (!TakePastDay(value, day)) {
                return 2;
            }
        } else if (!code && !arg.starts_with("--")) {
            if (!TakeStockCode(arg, code)) return 2;
        } else {
            return BadArgument("无法识别的参数：" + arg);
        }
    }
    if (!code) return BadArgument("缺少股票代码");
    // With no --out, the chart goes to CODE.png in the working directory.
    if (out.empty()) out = *code + ".png";
    // The extension is checked before any data is loaded, so a bad name costs no fetch.
    if (!gui::ChartFileKindOf(out)) return BadArgument("输出文件应以 .png 或 .svg 结尾：" + out);

    try {
        // Without --start, the start date comes from the settings.
        const ChartData data = LoadChartData(*code, hosts, start.value_or(AnalysisStartDateFromSettings()), day);
        gui::WriteChartFile(data, out, size.first, size.second);
        std::cout << "已保存K线图：" << out << "（" << data.bars.size() << " 根K线，" << data.trades.size()
                  << " 笔交易，" << size.first << "x" << size.second << "）\n";
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace qelvaro::cli
