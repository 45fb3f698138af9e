// qelvaro-cli history CODE [--start yyyyMMdd] [--end yyyyMMdd]
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "core/clock.h"
#include "market/history.h"
#include "market/hosts.h"
#include "market/sources/live.h"
#include "screening/run_settings.h"

namespace qelvaro::cli {
namespace {

// A date written yyyyMMdd, checked for being a real day.
std::optional<std::string> CompactDate(const std::string& text) {
    // Only the eight-character compact form is accepted. Any other length fails here, before the
    // text is sliced for parsing.
    if (text.size() != 8) return std::nullopt;
    // The digits are regrouped as yyyy-MM-dd so that ParseDate can judge the day; for example,
    // 20240105 is checked as 2024-01-05. On success the original compact text is returned, not the
    // parsed date.
    if (!ParseDate(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2))) return std::nullopt;
    return text;
}

}  // namespace

// Exits with 2 on any argument error and 0 otherwise. A failed live history load only prints a
// message and still exits with 0, printing no records.
int RunHistory(const Args& args, const ServiceHosts& hosts) {
    std::optional<std::string> code;
    std::optional<std::string> start;
    std::optional<std::string> end;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--start" || arg == "--end") {
            if (i + 1 >= args.size()) {
                std::cerr << "参数错误：" << arg << " 后面缺少日期（yyyyMMdd）\n";
                return 2;
            }
            // The pre-increment consumes the date argument, so the loop does not read it again as
            // an option or a code.
            const auto date = CompactDate(args[++i]);
            if (!date) {
                std::cerr << "参数错误：" << arg << " 的日期无效：" << args[i] << "（应为 yyyyMMdd）\n";
                return 2;
            }
            (arg == "--start" ? start : end) = date;
        } else if (!code && !arg.starts_with("--")) {
            // Only the first argument that is not an option becomes the code. A second one falls
            // through to the unrecognised-argument branch.
            if (!TakeStockCode(arg, code)) return 2;
        } else {
            std::cerr << "参数错误：无法识别的参数：" << arg << "\n";
            return 2;
        }
    }
    if (!code) {
        std::cerr << "参数错误：缺少股票代码\n用法：qelvaro-cli history 代码 [--start yyyyMMdd] [--end yyyyMMdd]\n";
        return 2;
    }
    // By default, as the analysis asks: from two months before the analysis start date to today.
    if (!start) start = FormatCompactDate(AddMonths(AnalysisStartDateFromSettings(), -2));
    if (!end) end = FormatCompactDate(LocalNow().date);

    StringList records;
    // The legacy loader takes the compact strings directly, while the live path below needs Date
    // values.
    if (hosts.sources.legacy_only) {
        LoadPriceHistory(hosts, *code, *start, *end, records);
    } else {
        sources::LiveMarket market(hosts);
        if (!market.StoreProblem().empty()) std::cerr << market.StoreProblem() << "\n";
        // Both texts have eight digits here, either checked by CompactDate or produced by
        // FormatCompactDate.
        const auto day = [](const std::string& text) {
            return ParseDate(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2));
        };
        const auto first = day(*start);
        const auto last = day(*end);
        // If either date fails to parse, nothing is requested, and the command prints nothing and
        // exits with 0.
        if (first && last) {
            if (auto loaded = market.HistoryRecords(sources::OwnSourceLink(hosts), *code, *first, *last, nullptr)) {
                records = std::move(*loaded);
            } else {
                std::cerr << "错误：" << *code << "的历史数据获取失败\n";
            }
        }
    }
    // Records are joined into one buffer, one per line, and written with a single flush.
    std::string out;
    for (const auto& record : records) {
        out += record;
        out += '\n';
    }
    std::cout << out << std::flush;
    return 0;
}

}  // namespace qelvaro::cli
