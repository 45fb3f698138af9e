// `qelvaro-cli sources`: whether each source of each data kind answers now, how fast, and one
// sample stock's figures from each, side by side.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/memtable.h"
#include "core/round.h"
#include "core/text.h"
#include "market/history.h"
#include "market/http.h"
#include "market/sources/live.h"
#include "market/universe.h"

namespace qelvaro::cli {
namespace {

// One stock's figures as a source gives them; empty where it gives none.
struct Sample {
    // Text fields stay empty where the source gives none; the table then shows "-".
    std::string name, date;
    std::optional<double> price, volume, amount, turnover, float_value;
};

// One probe of one source for one data kind. run stores the request time in its argument and
// either returns a sample or throws, and the main loop turns a throw into a failed row.
struct Check {
    sources::DataKind kind;
    std::string source;
    std::function<Sample(double& milliseconds)> run;
};

// The trailing empty string covers enum values that no case names.
std::string KindTitle(sources::DataKind kind) {
    switch (kind) {
        case sources::DataKind::kCodes: return "代码表";
        case sources::DataKind::kList: return "行情列表";
        case sources::DataKind::kHistory: return "日线";
        case sources::DataKind::kToday: return "当日行情";
    }
    return "";
}

std::string Cell(const std::optional<double>& value, int decimals) {
    // A missing figure prints as "-"; otherwise it is rounded to the given number of decimals.
    return value ? FormatDecimals(*value, decimals) : "-";
}

Sample FromQuote(const sources::Quote& quote) {
    Sample sample;
    sample.name = quote.name;
    // The date is set only when the quote carries a time.
    if (quote.time) sample.date = FormatDate(quote.time->date);
    sample.price = quote.price;
    sample.volume = quote.volume;
    sample.amount = quote.amount;
    sample.turnover = quote.turnover_percent;
    sample.float_value = quote.float_value;
    return sample;
}

// The figures of the newest history record (the 14 fields of a history line).
Sample FromRecord(const std::string& record) {
    StringList fields;
    SplitText(record, ",", fields);
    Sample sample;
    // With fewer than 14 fields, an empty sample is returned, so every figure column prints "-".
    if (fields.size() < 14) return sample;
    sample.date = fields[0];
    sample.name = fields[2];
    sample.price = ParseNumber(fields[3]);
    sample.turnover = ParseNumber(fields[10]);
    sample.volume = ParseNumber(fields[11]);
    sample.amount = ParseNumber(fields[12]);
    // Divided by 1e8 so the value matches the 亿元 unit in the output header.
    if (const auto value = ParseNumber(fields[13])) sample.float_value = *value / 1e8;
    return sample;
}

}  // namespace

int RunSources(const Args& args, const ServiceHosts& hosts) {
    // Filled by the first code-list check that answers, unless --code was given.
    std::string code;  // none given: the first of the first code list that answers
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--code" && i + 1 < args.size()) {
            std::optional<std::string> taken;
            if (!TakeStockCode(args[++i], taken)) return 2;
            code = *taken;
        } else {
            std::cerr << "参数错误：无法识别的参数：" << args[i]
                      << "\n用法：qelvaro-cli sources [--code 代码]（默认：代码表的第一只股票）\n";
            return 2;
        }
    }
    const Date today = LocalNow().date;
    // Fourteen days back, so the window holds several trading days of history.
    const Date week_ago = Date(std::chrono::sys_days(today) - std::chrono::days(14));

    // One LiveMarket is shared by every check, so LastRequestMilliseconds always reads the request
    // that check just made.
    sources::LiveMarket market(hosts);
    const sources::OwnSourceLink link(hosts);
    std::vector<Check> checks;
    for (const std::string& source : sources::KnownSources(sources::DataKind::kCodes)) {
        // Captures by reference so that a code set here is seen by later checks. source is
        // captured by value for each loop pass.
        checks.push_back({sources::DataKind::kCodes, source, [&, source](double& ms) {
                              const auto codes = market.CodeListFrom(link, source, 1);
                              ms = market.LastRequestMilliseconds();
                              // Drops the first two characters of the symbol, leaving the bare
                              // code that later checks pass to SymbolOf.
                              if (code.empty() && !codes.empty()) code = codes.front().substr(2);
                              Sample sample;
                              sample.name = "第一页" + std::to_string(codes.size()) + "只";
                              return sample;
                          }});
    }
    for (const std::string& source : sources::KnownSources(sources::DataKind::kList)) {
        checks.push_back({sources::DataKind::kList, source, [&, source](double& ms) {
                              // The legacy list source is not queried through Quotes. Instead, the
                              // whole universe table is loaded and scanned for the code.
                              if (source != "legacy") {
                                  const auto quotes = market.Quotes(link, {source}, {sources::SymbolOf(code)});
                                  ms = market.LastRequestMilliseconds();
                                  if (quotes.empty()) throw Error("应答中没有" + code);
                                  return FromQuote(quotes.front());
                              }
                              MemDatabase database;
                              MemTable table(database, "universe", UniverseTableFields());
                              // TickSeconds times the whole legacy load, and the result is
                              // converted to milliseconds.
                              const double start = TickSeconds(0);
                              LoadStockUniverse(hosts, static_cast<const sources::SourceLink&>(link).legacy, table, 2, 0);
                              ms = TickSeconds(start) * 1000;
                              for (const TableRow& row : table.Rows()) {
                                  // Columns are read by position. std::get throws if a cell holds
                                  // another type, and the main loop reports that as no answer.
                                  if (TrimBlanks(std::get<std::string>(row[0])) != code) continue;
                                  Sample sample;
                                  sample.name = std::string(TrimBlanks(std::get<std::string>(row[1])));
                                  sample.float_value = std::get<double>(row[2]);
                                  sample.price = std::get<double>(row[3]);
                                  sample.turnover = std::get<double>(row[5]);
                                  return sample;
                              }
                              throw Error("行情列表中没有" + code);
                          }});
    }
    for (const std::string& source : sources::KnownSources(sources::DataKind::kHistory)) {
        checks.push_back({sources::DataKind::kHistory, source, [&, source](double& ms) {
                              if (source == "legacy") {
                                  StringList records;
                                  bool complete = true;
                                  const double start = TickSeconds(0);
                                  LoadPriceHistory(hosts, static_cast<const sources::SourceLink&>(link).legacy, code,
                                                   FormatCompactDate(week_ago), FormatCompactDate(today), records, complete);
                                  ms = TickSeconds(start) * 1000;
                                  // An incomplete load or an empty one counts as a failure for
                                  // this source.
                                  if (!complete || records.empty()) throw Error("没有" + code + "的历史数据");
                                  return FromRecord(records.front());
                              }
                              const sources::DailySeries series = market.SeriesFrom(link, source, code, week_ago, today);
                              ms = market.LastRequestMilliseconds();
                              // The last row of the series is sampled as the newest day.
                              const sources::DailyRow& row = series.rows.back();
                              Sample sample;
                              sample.name = series.name;
                              sample.date = FormatDate(row.date);
                              sample.price = row.close;
                              sample.volume = row.volume;
                              sample.amount = row.amount;
                              sample.turnover = row.turnover_percent;
                              return sample;
                          }});
    }
    for (const std::string& source : sources::KnownSources(sources::DataKind::kToday)) {
        checks.push_back({sources::DataKind::kToday, source, [&, source](double& ms) {
                              const auto quotes = market.Quotes(link, {source}, {sources::SymbolOf(code)});
                              ms = market.LastRequestMilliseconds();
                              if (quotes.empty()) throw Error("应答中没有" + code);
                              return FromQuote(quotes.front());
                          }});
    }

    // Header row: every result line that follows uses the same tab-separated columns.
    std::cout << "种类\t数据源\t结果\t耗时(毫秒)\t样本\t日期\t价格\t成交量(股)\t成交额(元)\t换手率(%)\t流通值(亿元)\n";
    std::vector<sources::DataKind> answered;
    for (const Check& check : checks) {
        std::string line = KindTitle(check.kind) + "\t" + check.source + "\t";
        try {
            double ms = 0;
            // Code-list checks come first, so by now the code is either set or, if no code list
            // answered, falls back to 600000.
            if (check.kind != sources::DataKind::kCodes && code.empty()) code = "600000";
            const Sample sample = check.run(ms);
            // Code-list rows show the page count instead of a stock code and name.
            const std::string who = check.kind == sources::DataKind::kCodes ? sample.name : code + " " + sample.name;
            line += "正常\t" + FormatDecimals(ms, 0) + "\t" + who + "\t" +
                    (sample.date.empty() ? "-" : sample.date) + "\t" + Cell(sample.price, 2) + "\t" +
                    Cell(sample.volume, 0) + "\t" + Cell(sample.amount, 0) + "\t" + Cell(sample.turnover, 2) + "\t" +
                    Cell(sample.float_value, 2);
            answered.push_back(check.kind);
        } catch (const sources::HostBanned& e) {
            line += "被拒绝（可能已被限制访问）：" + std::string(e.what());
        } catch (const std::exception& e) {
            line += std::string("无应答：") + e.what();
        }
        // Each line is flushed as soon as its check finishes, so slow sources show results one by
        // one.
        std::cout << line << "\n" << std::flush;
    }
    int code_out = 0;
    for (const sources::DataKind kind :
         {sources::DataKind::kCodes, sources::DataKind::kList, sources::DataKind::kHistory, sources::DataKind::kToday}) {
        // Exits with 1 if any data kind had no source that answered, naming each such kind on
        // stderr.
        if (std::find(answered.begin(), answered.end(), kind) == answered.end()) {
            std::cerr << "错误：" << KindTitle(kind) << "没有可用的数据源\n";
            code_out = 1;
        }
    }
    return code_out;
}

}  // namespace qelvaro::cli
