#pragma once
// The single-stock analysis table: one row per analysed bar (date, close, change, averages,
// run counts and the strategy text of that bar), and a back-test of the strategy written as
// lines: one per completed trade and two summary lines.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/bar_analysis.h"
#include "core/clock.h"
#include "core/daily_bar.h"

namespace qelvaro {

struct AnalysisTableRow {
    std::string date;   // the bar's date as its record writes it
    double close = 0;
    double change_percent = 0;
    double ma5 = 0;
    double ma10 = 0;
    double ma30 = 0;
    double mean = 0;   // A
    double ra = 0;     // the run count of A
    double ca = 0;     // the run count of the close against A
    std::string strategy;
};

struct AnalysisTable {
    std::vector<AnalysisTableRow> rows;  // oldest first
    std::vector<std::string> lines;      // the back-test's lines, in the order written
};

struct AnalysisTableOptions {
    Date start;  // the first bar date analysed
    std::string_view period_kind = "akdaily";
    std::string_view price_field = "CLOSE";
    // Once per record walked, oldest first, before the record is looked at (the window processes
    // its events here), then the progress (ProgressPercent of the records walked).
    std::function<void()> on_record;
    std::function<void(int percent)> progress;
    // Each back-test line as it is written.
    std::function<void(const std::string& line)> on_line;
};

// Analyses the history bar by bar (DIF with two decimals) into the table's rows and writes the
// back-test: a line "*日期：<buy date>至<sell date>共<n>天，获利<gain>%" per completed trade, and
// on the newest bar the two summary lines. A bar that cannot be read or a zero divisor ends it
// with an Error, after the lines written so far have gone to on_line.
AnalysisTable BuildAnalysisTable(const DailyHistory& history, const AnalysisTableOptions& options);

}  // namespace qelvaro
