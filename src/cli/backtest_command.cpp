// qelvaro-cli backtest --start yyyy-MM-dd [--end yyyy-MM-dd] [--board 板块] [--codes FILE] [--report FILE.html]
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "core/clock.h"
#include "core/error.h"
#include "market/sources/live.h"
#include "market/store/bar_store.h"
#include "screening/backtest.h"

namespace qelvaro::cli {
namespace {

constexpr const char* kBacktestUsage =
    "用法：qelvaro-cli backtest --start yyyy-MM-dd [--end yyyy-MM-dd] [--board 所有股票|上证A股|深证A股|创业板块]\n"
    "                          [--codes 文件] [--report 文件.html]\n";

}  // namespace

int RunBacktest(const Args& args, const ServiceHosts& hosts) {
    backtest::Options options;
    // The end defaults to today's local date; --end replaces it.
    options.end = LocalNow().date;
    bool has_start = false;
    std::string codes_file;
    std::string report;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every backtest option takes a value, so any other argument, a bare word included, is
        // rejected.
        const bool takes_value =
            arg == "--start" || arg == "--end" || arg == "--board" || arg == "--codes" || arg == "--report";
        if (!takes_value) {
            std::cerr << "参数错误：无法识别的参数：" << arg << "\n" << kBacktestUsage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            std::cerr << "参数错误：" << arg << " 后面缺少值\n" << kBacktestUsage;
            return 2;
        }
        const std::string& value = args[++i];
        if (arg == "--start" || arg == "--end") {
            const auto date = ParseDate(value);
            if (!date) {
                std::cerr << "参数错误：" << arg << " 的日期无效：" << value << "（应为 yyyy-MM-dd）\n";
                return 2;
            }
            (arg == "--start" ? options.start : options.end) = *date;
            // Kept apart because the start has no default and must be given.
            has_start = has_start || arg == "--start";
        } else if (arg == "--board") {
            // Only these four board names are accepted, compared as exact strings.
            if (value != "所有股票" && value != "上证A股" && value != "深证A股" && value != "创业板块") {
                std::cerr << "参数错误：无法识别的板块：" << value << "\n" << kBacktestUsage;
                return 2;
            }
            options.board = value;
        } else if (arg == "--codes") {
            codes_file = value;
        } else {
            report = value;
        }
    }
    if (!has_start) {
        std::cerr << "参数错误：缺少 --start\n" << kBacktestUsage;
        return 2;
    }
    // An end equal to the start is allowed; only an earlier end is rejected.
    if (options.end < options.start) {
        std::cerr << "参数错误：--end 早于 --start\n";
        return 2;
    }
    // The backtest reads bars only from the store, so a disabled store is a failure of the work
    // (exit 1), not a bad argument.
    if (!hosts.store.enabled) {
        std::cerr << "错误：K线库未启用（[STORE] ENABLED=0 或 --no-store）\n";
        return 1;
    }
    const std::filesystem::path path = store::StorePathOf(hosts.store);
    if (!std::filesystem::exists(path)) {
        std::cerr << "错误：K线库尚未建立：" << path.string() << "（请先运行 qelvaro-cli sync）\n";
        return 1;
    }
    try {
        if (!codes_file.empty()) {
            // The first two characters of each watchlist symbol are dropped and the rest is kept
            // as the code.
            for (const std::string& symbol : sources::ReadWatchlist(codes_file)) options.codes.push_back(symbol.substr(2));
        }
        options.sources = hosts.sources.history;
        store::BarStore bars(path);
        // Any Error from reading the watchlist, opening the store, running or writing the report
        // ends in the catch below with exit 1.
        const backtest::Result result = backtest::RunBacktest(bars, options);
        std::cout << backtest::SummaryText(result, options);
        if (!report.empty()) {
            // The report is written after the summary is printed, so a report failure still leaves
            // the summary on stdout.
            backtest::WriteReport(result, options, report);
            std::cout << "回测报告：" << report << "\n";
        }
        return 0;
    } catch (const Error& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return 1;
    }
}

}  // namespace qelvaro::cli
