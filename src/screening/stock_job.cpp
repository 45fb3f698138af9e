/*
 * Loads one stock's daily history and turns it into a StockJobResult. With a past-day bar store
 * the history comes from that store alone; otherwise it comes from the legacy services or the live
 * market, up to today. RunStockJob reports a cancelled or incomplete load as kLoadFailed and an
 * analysis Error as kFailed, so a stock's data problems end as an outcome rather than an
 * exception.
 */
#include "screening/stock_job.h"

#include "core/error.h"

namespace qelvaro {

DailyHistory LoadJobHistory(sources::LiveMarket& market, const sources::SourceLink& link, const std::string& code,
                            Date analysis_start, const sources::Quote* today, bool& loaded,
                            PastDayBars* past_day) {
    // The load always starts two calendar months before the analysis start, so the analysis has
    // earlier bars to look back on.
    const Date first = AddMonths(analysis_start, -2);
    if (past_day != nullptr) {
        std::optional<DailyHistory> history = past_day->History(code, first);
        loaded = history.has_value();
        return history ? std::move(*history) : DailyHistory{};
    }
    const Date last = LocalNow().date;
    // Preset to true before the legacy load, which is handed the same flag to report an incomplete
    // fetch.
    loaded = true;
    if (market.settings().legacy_only) return LoadDailyHistory(market.hosts(), link.legacy, code, first, last, loaded);
    std::optional<DailyHistory> history = market.History(link, code, first, last, today);
    loaded = history.has_value();
    return history ? std::move(*history) : DailyHistory{};
}

StockJobResult RunStockJob(const std::string& code, const StockJobSettings& settings, const sources::SourceLink& link,
                           const std::function<void(int percent)>& progress) {
    bool loaded = true;
    DailyHistory history;
    try {
        history = LoadJobHistory(settings.market, link, code, settings.analysis_start, settings.today, loaded,
                                 settings.past_day);
    } catch (const RequestCancelled&) {
        loaded = false;
    }
    // An incomplete history is never analysed; the job ends with no row and is counted as a failed
    // load.
    if (!loaded) return {StockJobResult::Outcome::kLoadFailed, {}};

    StockAnalysisOptions options;
    options.start = settings.analysis_start;
    options.distance_min = settings.distance_min;
    options.distance_max = settings.distance_max;
    options.progress = progress;
    try {
        std::optional<std::string> strategy = AnalyseStock(history, options);
        // No strategy text from the analysis means no row.
        if (!strategy) return {StockJobResult::Outcome::kNoRow, {}};
        return {StockJobResult::Outcome::kRow, std::move(*strategy)};
    } catch (const Error&) {
        return {StockJobResult::Outcome::kFailed, {}};
    }
}

}  // namespace qelvaro
