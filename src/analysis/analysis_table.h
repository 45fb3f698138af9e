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

// One completed trade of the back-test, as its line "*日期：…至…共N天，获利X%" tells it.
struct BackTestTrade {
    std::string buy_date;   // empty when the trade was open before the first analysed bar
    std::string sell_date;
    int days = 0;           // N: the analysed bars from the buy to the sell, both counted
    double gain = 0;        // X: the gain in percent, one decimal
    double entry_price = 0;  // E the gain is worked out from
    // Positions in the history (newest first): the buy bar (the first analysed bar when the
    // buy came before it) and the sell bar.
    int buy_position = -1;
    int sell_position = -1;
};

struct AnalysisTable {
    std::vector<AnalysisTableRow> rows;  // oldest first
    std::vector<std::string> lines;      // the back-test's lines, in the order written
    std::vector<BackTestTrade> trades;   // the completed trades, one per trade line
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
    // Each analysed bar, oldest first, once its values and back-test step are done: its position
    // in the history and the state after it (the chart reads its indicators here).
    std::function<void(int position, const BarAnalysisState& state)> on_bar;
    // False: no rows are kept (nor their strategy texts made); the back-test is the same.
    bool keep_rows = true;
};

// Analyses the history bar by bar (DIF with two decimals) into the table's rows and writes the
// back-test: a line "*日期：<buy date>至<sell date>共<n>天，获利<gain>%" per completed trade, and
// on the newest bar the two summary lines. A bar that cannot be read or a zero divisor ends it
// with an Error, after the lines written so far have gone to on_line.
AnalysisTable BuildAnalysisTable(const DailyHistory& history, const AnalysisTableOptions& options);

}  // namespace qelvaro
