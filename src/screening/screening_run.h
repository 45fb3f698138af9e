#pragma once
// The one-click screening run: save the filter, reload and filter the universe, analyse every
// remaining stock on at most four workers, wait for them within a deadline, and copy the result
// rows into the grid's table. One implementation serves the window and the command line; each
// gives it its hooks (processing pending events, the buttons' look, the reports).
//
// The screening layer reports a failure of the run itself through the report_error hook (the
// window's error box, the command line's stderr); a stock's own failures never leave its job:
// it has no row, and a failed request is counted and named in the run's closing text.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/memtable.h"
#include "market/hosts.h"
#include "market/http.h"
#include "market/sources/live.h"
#include "screening/run_settings.h"

namespace qelvaro {

class PastDayBars;
class StockWorkers;

// The tables of a screening run in one in-memory database: the universe, the result table that
// the workers append to, and the grid's table that the window and the command line show.
struct ScreeningTables {
    ScreeningTables();
    MemDatabase database;
    MemTable universe;
    MemTable result;
    MemTable grid;
};

// The look of the two buttons and the flag that lets a run go on.
struct ScreeningControls {
    bool screen_enabled = true;  // "一键选股"
    bool stop_enabled = false;   // the stop button
    std::string stop_caption = "终止";
    std::string stop_hint = "终止程序";
    int stop_image = 170;
    bool run_enabled = true;  // a run goes on only while it is set
};

class ScreeningRun {
public:
    struct Hooks {
        std::function<void()> process_events;                          // process pending events
        std::function<void()> controls_changed;                        // repaint the buttons
        std::function<void(const std::string& message)> report_error;  // the default error report
        std::function<void(const std::string& text)> show_status;      // the status line, this thread
        std::function<void(int percent)> show_progress;                // the progress, any thread
    };

    struct Settings {
        ServiceHosts hosts;   // the quote services
        Date analysis_start;  // the first bar date the analysis examines
        // The start is the default (no date of the user's own): a past day is then analysed from
        // DefaultAnalysisStart of that day.
        bool analysis_start_default = false;
    };

    ScreeningRun(Hooks hooks, Settings settings);
    ~ScreeningRun();

    // The screening run; returns when it has ended, its workers with it. With a date in the filter
    // the run screens that past day from the bar store alone (PastDayBars) instead of today from
    // the sources; a date or a store that cannot serve is reported and the run does not start.
    void Run(const FilterTexts& filter);
    // Inverts the run flag and sets the stop button's look to match; a run under way then ends
    // at its next check, its requests given up.
    void ToggleStop();

    const ScreeningControls& Controls() const { return controls_; }
    ScreeningTables& Tables() { return tables_; }
    const ScreeningTables& Tables() const { return tables_; }

    // The stocks counted in and not yet done while a run goes on (the "(i,n,count)" figure), 0
    // otherwise.
    int Counted() const;
    // The codes of the stocks whose data could not be fetched in the last run, in the order met.
    std::vector<std::string> FailedLoads() const;

    // How long the run waits for its workers after the last one started (two minutes).
    void SetWorkerDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

private:
    void ProcessEvents();
    void Changed();
    void ShowStatus(const std::string& text);
    void RunBody(const FilterTexts& filter, StockWorkers& workers, sources::LiveMarket& market,
                 std::map<std::string, sources::Quote>& quotes, PastDayBars* past_day);
    void ShowNewBans(sources::LiveMarket& market);
    void AnalyseStock(sources::LiveMarket& market, const std::string& code, const std::string& name, int distance_min,
                      int distance_max, const sources::Quote* today, const sources::SourceLink& link,
                      PastDayBars* past_day);
    // Ends the run; with the time it started, its last status says how it ended.
    void CloseRun(StockWorkers& workers, std::optional<std::chrono::steady_clock::time_point> started);

    Hooks hooks_;
    Settings settings_;
    ScreeningTables tables_;
    ScreeningControls controls_;
    std::chrono::milliseconds deadline_ = std::chrono::minutes(2);
    StockWorkers* workers_ = nullptr;  // while a run goes on
    mutable std::mutex results_mutex_;  // the result table and the failed loads, written by workers
    std::vector<std::string> failed_loads_;
    int analysed_ = 0;  // the stocks of the run whose analysis ended with its outcome (under results_mutex_)
};

// The last status text of a run: "选股完成：分析N只，选出M只，用时X秒" for a run that went through,
// "已终止：…" for a stopped one, the seconds with one decimal.
std::string RunEndText(bool stopped, int analysed, int hits, double seconds);

// Gives memory that the run freed back to the system, then processes pending events.
void TrimWorkingSet(const std::function<void()>& process_events);

}  // namespace qelvaro
