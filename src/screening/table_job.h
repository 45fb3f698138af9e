#pragma once
// The single-stock analysis as the window's hidden button and `qelvaro-cli table` run it: the line
// "<first>,<last>" of the history's dates (yyyyMMdd), the table of `code` ("akdaily", "CLOSE")
// over the analysis window, then "执行耗时%F秒".
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "core/memtable.h"
#include "market/hosts.h"

namespace qelvaro {

struct TableJobHooks {
    std::function<void(const std::string& line)> add_line;  // each log line as it is written
    std::function<void()> process_events;                   // once per record
    std::function<void(int percent)> progress;              // the progress per record
    std::stop_token stop;                                   // gives up the load when requested
};

// Fills `target` (with AnalysisTableFields) with the table. A record that cannot be read or a
// zero divisor throws Error: `target` keeps what it held, the lines written so far stay. With
// `past_day` the history ends that day and comes from the bar store alone (PastDayBars's Error
// when the store cannot give it).
void RunTableJob(const std::string& code, const ServiceHosts& hosts, Date analysis_start, MemTable& target,
                 const TableJobHooks& hooks, std::optional<Date> past_day = std::nullopt);

}  // namespace qelvaro
