/*
 * Runs the single-stock analysis for display. It writes the history's first and last dates, then
 * loads the history, from the bar store when a past day is given and otherwise live up to today.
 * It builds the analysis table into `target` and ends with the elapsed seconds. The log hook may
 * be empty.
 */
#include "screening/table_job.h"

#include "analysis/analysis_table.h"
#include "core/round.h"
#include "market/history.h"
#include "screening/result_tables.h"
#include "screening/stock_job.h"

namespace qelvaro {

void RunTableJob(const std::string& code, const ServiceHosts& hosts, Date analysis_start, MemTable& target,
                 const TableJobHooks& hooks, std::optional<Date> past_day) {
    const auto add_line = [&hooks](const std::string& line) {
        if (hooks.add_line) hooks.add_line(line);
    };
    const double t0 = TickSeconds(0);
    const Date first = AddMonths(analysis_start, -2);
    std::unique_ptr<PastDayBars> past;
    // Only with a past day is `past` set; otherwise it stays null and LoadJobHistory loads from
    // the live sources.
    if (past_day) past = std::make_unique<PastDayBars>(hosts, *past_day);
    const Date last = past_day.value_or(LocalNow().date);
    add_line(FormatCompactDate(first) + "," + FormatCompactDate(last));
    bool loaded = true;
    sources::LiveMarket market(hosts);
    // The link carries the hooks' stop token, so a stop request cancels the load's requests.
    const sources::OwnSourceLink link(hosts, hooks.stop);
    DailyHistory history;
    // A cancelled load leaves `history` empty, and the table is still built from that empty
    // history.
    try {
        history = LoadJobHistory(market, link, code, analysis_start, nullptr, loaded, past.get());
    } catch (const RequestCancelled&) {
        // A stopped load analyses nothing.
    }
    AnalysisTableOptions options;
    options.start = analysis_start;
    options.on_record = hooks.process_events;
    options.progress = hooks.progress;
    options.on_line = add_line;
    // The table is filled only after building succeeds, so an Error thrown while building leaves
    // `target` as it was.
    FillAnalysisTable(target, BuildAnalysisTable(history, options));
    add_line("执行耗时" + FormatDecimals(TickSeconds(t0), 2) + "秒");
}

}  // namespace qelvaro
