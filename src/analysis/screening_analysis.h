#pragma once
// The per-stock screening analysis: one stock's history walked bar by bar over the analysis
// window, and one result row when the newest bar's signal distance lies within the user's bounds.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/bar_analysis.h"
#include "analysis/bars.h"
#include "core/clock.h"
#include "core/memtable.h"
#include "core/text.h"

namespace qelvaro {

// The field definitions of the result table CDSXGTEMP (and of the grid's table CDSXG):
// "代码" (20 bytes), "名称" (20) and "策略分析" (200), all text.
std::vector<FieldDef> ResultTableFields();

// The strategy text of the bar just analysed: its trade sentence followed by its advice text
// (for a stock, not an index).
std::string StrategyText(std::string_view unit, const BarAnalysisState& state);

// Called after every analysed bar with the bar's record fields and the state after the bar
// (last trade profit included).
using AnalysedBarObserver = std::function<void(const RecordFields& fields, const BarAnalysisState& state)>;

// Loads the history of `code` from two calendar months before `start` up to today and analyses
// it (below). When a request of the load failed, the history is incomplete: the stock is counted
// with NoteFailedStockLoad, nothing is analysed and false returned. Throws what the analysis
// throws; RunningWorkers is lowered on every way out, after the count.
bool AnalyseStockForScreening(const std::string& code, const std::string& name, MemTable& table, Date start,
                              std::string_view period_kind, std::string_view price_field,
                              const AnalysedBarObserver& observer = {});

// Analyses `history` (records newest first): walks the records from the oldest to the newest,
// reporting the progress per record, analyses those dated on or after `start` and, when the
// newest record's signal distance lies within BuyDistanceMin..BuyDistanceMax, appends the row
// (code, name, trade sentence and advice text) to `table` under ResultTableLock. A record that
// cannot be read or a zero divisor ends the analysis with an Error and no row. On every way out
// RunningWorkers is lowered by 1 while it is above 0.
void AnalyseStockForScreening(const StringList& history, const std::string& code, const std::string& name,
                              MemTable& table, Date start, std::string_view period_kind, std::string_view price_field,
                              const AnalysedBarObserver& observer = {});

}  // namespace qelvaro
