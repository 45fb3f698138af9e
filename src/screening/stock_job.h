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

namespace qelvaro {

struct StockJobSettings {
    ServiceHosts hosts;
    Date analysis_start;
    int distance_min = 1;
    int distance_max = 5;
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

// Loads and analyses `code` with the answers of `fetch`; `progress` receives the analysis's
// progress per record (may be empty). Never throws for the stock's own data.
StockJobResult RunStockJob(const std::string& code, const StockJobSettings& settings, const TextFetcher& fetch,
                           const std::function<void(int percent)>& progress = {});

}  // namespace qelvaro
