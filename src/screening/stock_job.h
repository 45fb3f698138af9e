#pragma once
// The work of a screening run for one stock: its history loaded from two calendar months before
// the analysis start date up to today, analysed, and its strategy text when the newest bar lies
// within the distance bounds.
#include <functional>
#include <string>

#include "analysis/stock_analysis.h"
#include "core/clock.h"
#include "market/history.h"
#include "market/hosts.h"
#include "market/http.h"
#include "market/sources/live.h"
#include "screening/past_day.h"

namespace qelvaro {

struct StockJobSettings {
    sources::LiveMarket& market;  // the run's sources (the legacy services alone for old settings)
    Date analysis_start;
    int distance_min = 1;
    int distance_max = 5;
    const sources::Quote* today = nullptr;  // the stock's quote in the universe, for today's bar
    PastDayBars* past_day = nullptr;        // screening as of a past day: the history from the store
};

struct StockJobResult {
    enum class Outcome {
        kRow,           // `strategy` holds the row's text
        kNoRow,         // analysed; the newest bar is not within the bounds, or no bar was analysed
        kLoadFailed,    // a request of the load failed: the history is incomplete, nothing analysed
        kFailed,        // a bar could not be read, or a zero divisor: no row
    };
    Outcome outcome = Outcome::kNoRow;
    std::string strategy;
};

// Loads and analyses `code` over `link`; `progress` receives the analysis's progress per record
// (may be empty). Never throws for the stock's own data.
StockJobResult RunStockJob(const std::string& code, const StockJobSettings& settings, const sources::SourceLink& link,
                           const std::function<void(int percent)>& progress = {});

// The history a job analyses: from two calendar months before `analysis_start` to today, from the
// legacy services as they always were loaded under old settings, else from the sources' HISTORY
// order; with `past_day`, up to that day from the bar store alone. `loaded` is false when no
// source gave it whole.
DailyHistory LoadJobHistory(sources::LiveMarket& market, const sources::SourceLink& link, const std::string& code,
                            Date analysis_start, const sources::Quote* today, bool& loaded,
                            PastDayBars* past_day = nullptr);

}  // namespace qelvaro
