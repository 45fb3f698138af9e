// qelvaro-cli table CODE [--date yyyy-MM-dd]
#include <iostream>

#include "cli/commands.h"
#include "core/round.h"
#include "market/hosts.h"
#include "screening/result_tables.h"
#include "screening/run_settings.h"
#include "screening/table_job.h"

namespace qelvaro::cli {

// Runs the table verb, which takes a stock code alone or followed by --date and a past day;
// anything else prints usage to standard error and returns 2. The job fills an in-memory analysis
// table and hands extra lines to a hook. The table's TSV, then those lines, go to standard output
// even when the job throws; in that case the message goes to standard error and the result is 1.
int RunTable(const Args& args, const ServiceHosts& hosts) {
    std::optional<Date> day;
    if (args.size() == 3 && args[1] == "--date" && !TakePastDay(args[2], day)) return 2;
    if ((args.size() != 1 && !day) || !IsStockCode(args[0])) {
        std::cerr << "参数错误：" << (args.empty() ? "缺少股票代码" : "股票代码应为六位数字：" + args[0]) << "\n"
                  << "用法：qelvaro-cli table 代码 [--date yyyy-MM-dd]\n";
        return 2;
    }
    MemDatabase database;
    MemTable table(database, "analysis", AnalysisTableFields());
    std::vector<std::string> lines;
    int code = 0;
    TableJobHooks hooks;
    hooks.add_line = [&](const std::string& line) { lines.push_back(line); };
    try {
        RunTableJob(args[0], hosts, AnalysisStartDateFromSettings(day), table, hooks, day);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        code = 1;
    }
    std::string out = TsvText(ExportTableOf(table));
    for (const auto& line : lines) out += line + '\n';
    std::cout << out << std::flush;
    return code;
}

}  // namespace qelvaro::cli
