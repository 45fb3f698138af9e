// qelvaro-cli analyse CODE [--name NAME] [--start yyyy-MM-dd] [--min N] [--max N] [--trace] [--date yyyy-MM-dd]
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "analysis/stock_analysis.h"
#include "cli/commands.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/memtable.h"
#include "core/round.h"
#include "core/settings.h"
#include "market/history.h"
#include "market/hosts.h"
#include "market/sources/live.h"
#include "screening/stock_job.h"
#include "screening/result_tables.h"
#include "screening/run_settings.h"

namespace qelvaro::cli {
namespace {

// Printed after an argument message whenever the mistake is in the arguments' shape.
constexpr const char* kUsage = "用法：qelvaro-cli analyse 代码 [--name 名称] [--start yyyy-MM-dd] [--min N] [--max N] [--trace] [--date yyyy-MM-dd]\n";

// A distance bound from the settings file, or nothing (with the message) when it is no integer.
std::optional<std::int32_t> DistanceSetting(const char* key, const char* fallback) {
    // Reads the key from the RXGOPT section, with the fallback text when the setting is absent.
    const std::string text = ReadSetting("RXGOPT", key, fallback);
    const auto value = ParseWholeNumber(text);
    // Only the message is given here; the caller turns a missing value into exit code 2 once both
    // bounds have been read.
    if (!value) std::cerr << "设置错误：" << key << " 的值不是整数：" << text << "\n";
    return value;
}

// The column order must match TraceLine's field order; a column added to one needs the same place
// in the other.
constexpr const char* kTraceHeader =
    "date\ti\tclose\tMA5\tMA10\tMA30\tA\trM5\trM10\trM30\trA\tc5\tc10\tc30\tcA\tEMA12\tEMA26\tDIF\tDEA\tMACD\t"
    "rDIF\trDEA\tsDIF\tX\trMACD\tphase\tphase run\tsignal\tdistance\tE\tLP\n";

// One analysed bar of the trace: its state after the bar, numbers in their shortest text.
std::string TraceLine(const std::string& date, const BarAnalysisState& state) {
    const BarValues& bar = state.bar;
    std::string line = date;
    const auto number = [&line](double value) {
        line += '\t';
        line += ShortestText(value);
    };
    const auto count = [&line](int value) {
        line += '\t';
        line += std::to_string(value);
    };
    const auto text = [&line](std::string_view value) {
        line += '\t';
        line += value;
    };
    // The fields are appended in exactly the header's order, each preceded by a tab, so every line
    // has the header's column count.
    count(state.i);
    for (double value : {bar.close, bar.ma5, bar.ma10, bar.ma30, bar.mean}) number(value);
    for (int value : {bar.rm5, bar.rm10, bar.rm30, bar.ra, bar.c5, bar.c10, bar.c30, bar.ca}) count(value);
    for (double value : {bar.ema12, bar.ema26, bar.dif, bar.dea, bar.macd}) number(value);
    for (int value : {bar.rdif, bar.rdea, bar.sdif, bar.x, bar.rmacd}) count(value);
    text(TrendPhaseText(bar.phase));
    count(bar.phase_run);
    text(TradeSignalText(bar.signal));
    count(bar.distance);
    number(state.entry_price);
    number(state.last_profit);
    line += '\n';
    return line;
}

}  // namespace

int RunAnalyse(const Args& args, const ServiceHosts& hosts) {
    std::optional<std::string> code;
    std::string name;
    std::optional<Date> start;
    std::optional<std::int32_t> min;
    std::optional<std::int32_t> max;
    bool trace = false;
    std::optional<Date> day;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--trace") {
            trace = true;
        } else if (arg == "--name" || arg == "--start" || arg == "--min" || arg == "--max" ||
                   arg == "--date") {
            if (i + 1 >= args.size()) {
                std::cerr << "参数错误：" << arg << " 后面缺少值\n" << kUsage;
                return 2;
            }
            // The pre-increment consumes the option's value, so the loop does not treat the value
            // as an argument of its own.
            const std::string& value = args[++i];
            if (arg == "--name") {
                name = value;
            } else if (arg == "--date") {
                if (!TakePastDay(value, day)) return 2;
            } else if (arg == "--start") {
                start = ParseDate(value);
                if (!start) {
                    std::cerr << "参数错误：--start 的日期无效：" << value << "（应为 yyyy-MM-dd）\n";
                    return 2;
                }
            } else {
                const auto bound = ParseWholeNumber(value);
                if (!bound) {
                    std::cerr << "参数错误：" << arg << " 的值不是整数：" << value << "\n";
                    return 2;
                }
                (arg == "--min" ? min : max) = bound;
            }
        } else if (!code && !arg.starts_with("--")) {
            if (!TakeStockCode(arg, code)) return 2;
        } else {
            std::cerr << "参数错误：无法识别的参数：" << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (!code) {
        std::cerr << "参数错误：缺少股票代码\n" << kUsage;
        return 2;
    }
    // The settings are read only for a bound not given on the command line; their fallbacks match
    // StockAnalysisOptions' defaults of 1 and 5.
    if (!min) min = DistanceSetting("MDA", "1");
    if (!max) max = DistanceSetting("MDB", "5");
    // Both bounds are read first, so both bad settings are reported before exiting.
    if (!min || !max) return 2;

    // An explicit --start wins; otherwise the start comes from the settings, given the --date day
    // when there is one.
    const Date analysis_start = start ? *start : AnalysisStartDateFromSettings(day);
    bool loaded = true;
    std::unique_ptr<PastDayBars> past;
    // A copy, so disabling the store below leaves the caller's hosts unchanged.
    ServiceHosts market_hosts = hosts;
    if (day) {
        try {
            past = std::make_unique<PastDayBars>(hosts, *day);
        } catch (const Error& e) {
            std::cerr << "错误：" << e.what() << "\n";
            return 1;
        }
        market_hosts.store.enabled = false;  // the day's bars are read by `past` alone
    }
    sources::LiveMarket market(market_hosts);
    if (!market.StoreProblem().empty()) std::cerr << market.StoreProblem() << "\n";
    const DailyHistory history =
        LoadJobHistory(market, sources::OwnSourceLink(hosts), *code, analysis_start, nullptr, loaded, past.get());
    // A failed load is only reported; the analysis still runs on whatever history came back, and
    // the exit code stays 0.
    if (!loaded) std::cerr << "错误：" << *code << "的历史数据获取失败\n";

    StockAnalysisOptions options;
    options.start = analysis_start;
    options.distance_min = *min;
    options.distance_max = *max;
    if (trace) {
        std::cout << kTraceHeader;
        // The observer holds history by reference, which outlives it since AnalyseStock runs
        // within this function.
        options.observer = [&history](int position, const BarAnalysisState& state) {
            std::cout << TraceLine(history.DateText(position), state);
        };
    }
    // The row is built in an in-memory result table, so the output carries the same fields as a
    // screening result.
    MemDatabase database;
    MemTable table(database, "result", ResultTableFields());
    try {
        if (const auto strategy = AnalyseStock(history, options)) AppendResultRow(table, *code, name, *strategy);
    } catch (const Error& error) {
        // A failed analysis writes no row, as a screening run drops the failure.
        if (trace) std::cerr << "分析中止：" << error.what() << "\n";
    }
    // Only string values are written; a tab goes before a value only once the line already holds
    // text.
    for (const auto& row : table.Rows()) {
        std::string line;
        for (const auto& value : row) {
            if (!line.empty()) line += '\t';
            if (const auto* text = std::get_if<std::string>(&value)) line += *text;
        }
        std::cout << line << '\n';
    }
    std::cout << std::flush;
    // Exit 0 even when no strategy text was produced or the analysis ended with an Error.
    return 0;
}

}  // namespace qelvaro::cli
