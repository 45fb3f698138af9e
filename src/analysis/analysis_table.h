#pragma once
// The single-stock analysis table: one row per analysed bar (date, close, change, averages,
// run counts and the strategy text of that bar), and a back-test of the strategy written as
// lines: one per completed trade and two summary lines.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memtable.h"
#include "core/text.h"

namespace qelvaro {

// The fields of the analysis table: "日期" (text, 16 bytes), "CLOSE", "ZF", "MA5", "MA10",
// "MA20" (the 30-bar average), "VMA", "VMA_ZQ", "VMA_CZQ" (doubles) and "操盘策略" (text, 150 bytes).
std::vector<FieldDef> AnalysisTableFields();

struct AnalysisTableHooks {
    std::function<void(const std::string& line)> add_line;  // a line for the back-test log (Memo1)
    std::function<void()> process_events;                   // process pending events, once per record
};

// Analyses `code` over the analysis window (AnalysisStartDate and today) bar by bar into a
// private table, copied whole into `target` at the end; writes the trade and summary lines.
// A record that cannot be read or a zero divisor ends it with Error: `target` keeps what it
// held and the lines written so far stay.
void BuildAnalysisTable(const std::string& code, MemTable& target, std::string_view period_kind,
                        std::string_view price_kind, const AnalysisTableHooks& hooks);

// The same over an already loaded history (records newest first).
void BuildAnalysisTable(const StringList& history, MemTable& target, std::string_view period_kind,
                        std::string_view price_kind, const AnalysisTableHooks& hooks);

// What the hidden analysis button does: the line "<start>,<end>" of the history dates
// (yyyyMMdd), the table for `code` ("akdaily", "CLOSE"), then "执行耗时%F秒". The caller empties
// the log first. Failures propagate (after the lines written so far).
void RunAnalysisTable(const std::string& code, MemTable& target, const AnalysisTableHooks& hooks);

}  // namespace qelvaro
