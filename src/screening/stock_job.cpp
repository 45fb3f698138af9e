#include "screening/stock_job.h"

#include "core/error.h"

namespace qelvaro {

StockJobResult RunStockJob(const std::string& code, const StockJobSettings& settings, const TextFetcher& fetch,
                           const std::function<void(int percent)>& progress) {
    bool loaded = true;
    const DailyHistory history = LoadDailyHistory(settings.hosts, fetch, code, AddMonths(settings.analysis_start, -2),
                                                  LocalNow().date, loaded);
    if (!loaded) return {StockJobResult::Outcome::kLoadFailed, {}};

    StockAnalysisOptions options;
    options.start = settings.analysis_start;
    options.distance_min = settings.distance_min;
    options.distance_max = settings.distance_max;
    options.progress = progress;
    try {
        std::optional<std::string> strategy = AnalyseStock(history, options);
        if (!strategy) return {StockJobResult::Outcome::kNoRow, {}};
        return {StockJobResult::Outcome::kRow, std::move(*strategy)};
    } catch (const Error&) {
        return {StockJobResult::Outcome::kFailed, {}};
    }
}

}  // namespace qelvaro
