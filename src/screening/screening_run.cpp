#include "screening/screening_run.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <malloc.h>

#include "core/error.h"
#include "core/report.h"
#include "core/text.h"
#include "market/universe.h"
#include "screening/past_day.h"
#include "screening/result_tables.h"
#include "screening/stock_job.h"
#include "screening/stock_workers.h"

namespace qelvaro {
namespace {

constexpr int kMostWorkers = 4;

std::string TextOf(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

}  // namespace

std::string RunEndText(bool stopped, int analysed, int hits, double seconds) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    return std::string(stopped ? "已终止" : "选股完成") + "：分析" + std::to_string(analysed) + "只，选出" +
           std::to_string(hits) + "只，用时" + elapsed + "秒";
}

ScreeningTables::ScreeningTables()
    : universe(database, "universe", UniverseTableFields()),
      result(database, "result", ResultTableFields()),
      grid(database, "grid", ResultTableFields()) {}

void TrimWorkingSet(const std::function<void()>& process_events) {
    // Returning freed pages walks every malloc arena; before each of thousands of worker starts
    // that would cost more than the analysis itself, so it happens at most four times a second.
    static std::atomic<std::int64_t> last_trim_ms{0};
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = last_trim_ms.load();
    if (now_ms - last >= 250 && last_trim_ms.compare_exchange_strong(last, now_ms)) malloc_trim(0);
    if (process_events) process_events();
}

ScreeningRun::ScreeningRun(Hooks hooks, Settings settings) : hooks_(std::move(hooks)), settings_(std::move(settings)) {}

ScreeningRun::~ScreeningRun() = default;

void ScreeningRun::ProcessEvents() {
    if (hooks_.process_events) hooks_.process_events();
}

void ScreeningRun::Changed() {
    if (hooks_.controls_changed) hooks_.controls_changed();
}

void ScreeningRun::ShowStatus(const std::string& text) {
    if (hooks_.show_status) hooks_.show_status(text);
}

int ScreeningRun::Counted() const { return workers_ != nullptr ? workers_->Counted() : 0; }

std::vector<std::string> ScreeningRun::FailedLoads() const {
    std::lock_guard lock(results_mutex_);
    return failed_loads_;
}

void ScreeningRun::ToggleStop() {
    controls_.run_enabled = !controls_.run_enabled;
    if (controls_.run_enabled) {
        controls_.stop_enabled = true;
        controls_.stop_caption = "终止";
        controls_.stop_hint = "终止程序";
        controls_.stop_image = 170;
    } else {
        controls_.stop_enabled = false;
        controls_.stop_caption = "开启";
        controls_.stop_hint = "开启程序";
        controls_.stop_image = 27;
        // The run ends at its next check; its requests under way end now.
        if (workers_ != nullptr) workers_->RequestStop();
    }
    Changed();
}

void ScreeningRun::Run(const FilterTexts& filter) {
    const auto started = std::chrono::steady_clock::now();
    controls_.screen_enabled = false;
    if (!controls_.run_enabled) ToggleStop();
    if (!controls_.stop_enabled) controls_.stop_enabled = true;
    Changed();

    // The hosts of the sources; a past day's bars are read by PastDayBars alone.
    ServiceHosts hosts = settings_.hosts;
    std::unique_ptr<PastDayBars> past_day;
    try {
        SaveFilterTexts(filter, hooks_.process_events);
        if (const std::optional<Date> day = PastDayFromText(filter.date)) {
            past_day = std::make_unique<PastDayBars>(settings_.hosts, *day);
            hosts.store.enabled = false;
        }
    } catch (const std::exception& e) {
        // The run does not start. The buttons go back to idle so that the user can try again.
        controls_.stop_enabled = false;
        controls_.screen_enabled = true;
        Changed();
        if (hooks_.report_error) hooks_.report_error(e.what());
        return;
    }

    // The sources and the universe's quotes outlive the workers that read them.
    sources::LiveMarket market(hosts);
    std::map<std::string, sources::Quote> quotes;
    StockWorkers workers(kMostWorkers, settings_.hosts);
    workers_ = &workers;
    try {
        RunBody(filter, workers, market, quotes, past_day.get());
    } catch (const std::exception& e) {
        // A failed run ends with its error report, not with a count.
        CloseRun(workers, std::nullopt);
        if (hooks_.report_error) hooks_.report_error(e.what());
        return;
    }
    CloseRun(workers, started);
}

void ScreeningRun::ShowNewBans(sources::LiveMarket& market) {
    for (const sources::Host host : market.TakeNewBans()) ShowStatus(sources::BanNotice(host));
}

void ScreeningRun::RunBody(const FilterTexts& filter, StockWorkers& workers, sources::LiveMarket& market,
                           std::map<std::string, sources::Quote>& quotes, PastDayBars* past_day) {
    {
        std::lock_guard lock(results_mutex_);
        tables_.result.Recreate();
        failed_loads_.clear();
        analysed_ = 0;
    }
    tables_.universe.Recreate();

    // A bar store that cannot be used is told; the run goes on without it.
    if (!market.StoreProblem().empty()) ShowStatus(market.StoreProblem());
    ShowStatus("正在初始化数据，请稍候......");
    TrimWorkingSet(hooks_.process_events);
    const Reporter report{hooks_.show_status, hooks_.show_progress, hooks_.process_events};
    if (past_day != nullptr) {
        // The past day's universe comes from the store; a failure there ends the run.
        past_day->LoadUniverse(tables_.universe, report, workers.StopToken());
    } else {
        try {
            // Old settings name the legacy list alone, which LoadUniverse loads as it always was.
            quotes = LoadUniverse(market, sources::OwnSourceLink(settings_.hosts, workers.StopToken()), tables_.universe,
                                  report);
        } catch (const std::exception& e) {
            // The run goes on with whatever rows the universe holds.
            if (!settings_.hosts.sources.legacy_only && controls_.run_enabled) ShowStatus(e.what());
        }
    }
    ShowNewBans(market);

    const std::string expression = BuildFilterExpression(filter);
    tables_.universe.SetFiltered(false);
    tables_.universe.SetFilter("");
    tables_.universe.SetFilter(expression);
    tables_.universe.SetFiltered(true);
    const std::vector<TableRow> rows = tables_.universe.Rows();
    const auto n = static_cast<int>(rows.size());

    if (n > 0) {
        const int distance_min = ReadWholeNumber(filter.MDA);
        const int distance_max = ReadWholeNumber(filter.MDB);
        int i = 0;
        for (const TableRow& row : rows) {
            ProcessEvents();
            if (!controls_.run_enabled) return;
            ++i;
            workers.CountIn();
            const std::string code(TrimBlanks(TextOf(row[0])));
            const std::string name(TrimBlanks(TextOf(row[1])));
            ShowStatus("(" + std::to_string(i) + "," + std::to_string(n) + "," + std::to_string(workers.Counted()) +
                       ")正在分析股票：" + code + " " + name);
            // The stock waits in the workers' queue, so that the worker that frees a place takes it
            // at once; no more than four run, and the run goes on to the next stock only once at
            // most four are counted. A stop drops it unstarted.
            const auto quote = quotes.find(code);
            const sources::Quote* today = quote != quotes.end() ? &quote->second : nullptr;
            workers.Submit([this, &market, code, name, distance_min, distance_max, today,
                            past_day](const sources::SourceLink& link) {
                AnalyseStock(market, code, name, distance_min, distance_max, today, link, past_day);
            });
            ShowNewBans(market);
            while (workers.Counted() > kMostWorkers) {
                ProcessEvents();
                if (!controls_.run_enabled) return;
                workers.WaitWhileCountedAbove(kMostWorkers, std::chrono::milliseconds(1));
            }
            TrimWorkingSet(hooks_.process_events);
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    while (workers.Counted() > 0) {
        if (!controls_.run_enabled) return;
        if (std::chrono::steady_clock::now() > deadline) return;
        ShowNewBans(market);
        ShowStatus("等待线程数：" + std::to_string(workers.Counted()));
        workers.WaitWhileCountedAbove(0, std::chrono::milliseconds(1));
        ProcessEvents();
    }
}

void ScreeningRun::AnalyseStock(sources::LiveMarket& market, const std::string& code, const std::string& name,
                                int distance_min, int distance_max, const sources::Quote* today,
                                const sources::SourceLink& link, PastDayBars* past_day) {
    const Date start = past_day != nullptr && settings_.analysis_start_default ? DefaultAnalysisStart(past_day->day())
                                                                                : settings_.analysis_start;
    const StockJobSettings job{market, start, distance_min, distance_max, today, past_day};
    const StockJobResult result = RunStockJob(code, job, link, hooks_.show_progress);
    std::lock_guard lock(results_mutex_);
    // After the run has ended (stopped, or past its deadline) a stock's outcome no longer counts.
    if (link.stop.stop_requested()) return;
    if (result.outcome == StockJobResult::Outcome::kLoadFailed) {
        failed_loads_.push_back(code);
        return;
    }
    ++analysed_;
    if (result.outcome == StockJobResult::Outcome::kRow) AppendResultRow(tables_.result, code, name, result.strategy);
}

void ScreeningRun::CloseRun(StockWorkers& workers, std::optional<std::chrono::steady_clock::time_point> started) {
    workers.Stop();
    workers.ClearCount();
    workers_ = nullptr;
    std::size_t failed = 0;
    int analysed = 0;
    int hits = 0;
    {
        std::lock_guard lock(results_mutex_);
        hits = static_cast<int>(tables_.result.RecordCount());
        if (hits > 0) tables_.grid.CopyFrom(tables_.result);
        failed = failed_loads_.size();
        analysed = analysed_;
    }
    const bool stopped = !controls_.run_enabled;
    if (controls_.stop_enabled) controls_.stop_enabled = false;
    controls_.screen_enabled = true;
    // The stocks lost to failed requests.
    if (failed > 0) ShowStatus(std::to_string(failed) + "只股票的数据获取失败");
    // How the run ended, after everything else it told.
    if (started) {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - *started;
        ShowStatus(RunEndText(stopped, analysed, hits, seconds.count()));
    }
    Changed();
}

}  // namespace qelvaro
