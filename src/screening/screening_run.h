#pragma once
// The one-click screening run: save the filter, reload and filter the universe, analyse every
// remaining stock on at most four workers, wait for them within a deadline, and copy the result
// rows into the grid's table. One implementation serves the window and the command line; each
// gives it its hooks (processing pending events, the buttons' look, the error report).
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/memtable.h"
#include "market/hosts.h"

namespace qelvaro {

// The ten filter texts as typed, in the order they are saved, and the board choice.
struct FilterTexts {
    std::string JGA = "0", JGB = "100";  // latest price 最新价
    std::string ZFA = "0", ZFB = "3";    // change of the day 涨跌幅, percent
    std::string MDA = "1", MDB = "5";    // distance to the last buy signal, bars
    std::string SZA = "0", SZB = "100";  // float market value 流通值, 亿元
    std::string LB = "1";                // least volume ratio 量比
    std::string HS = "3";                // least turnover 换手, percent
    std::string board = "所有板块";       // 所有股票, 上证A股, 深证A股, 创业板块
};

// The settings keys of the ten filter texts, in order, with the member each one fills.
struct FilterKey {
    const char* key;
    std::string FilterTexts::*text;
};
const std::array<FilterKey, 10>& FilterKeys();

// The boards the drop-down offers.
const std::array<const char*, 4>& BoardChoices();

// The ten texts as the settings file holds them (section RXGOPT), the defaults where missing.
FilterTexts ReadFilterTexts();

// The filter expression over the universe table for the board, with the eight bounds converted
// and written with two decimals. Throws Error for a text that is no number.
std::string BuildFilterExpression(const FilterTexts& filter);

// A whole number as the distance fields need it; Error otherwise.
int ReadWholeNumber(const std::string& text);

// The main window's three tables in one in-memory database: the universe ADOGPTEMP, the result
// table CDSXGTEMP that workers append to, and CDSXG that the grid shows. Held by shared pointer:
// a worker keeps them alive when it outlives its run.
struct ScreeningTables {
    ScreeningTables();
    MemDatabase database;
    MemTable universe;
    MemTable result;
    MemTable grid;
};
std::shared_ptr<ScreeningTables> MakeScreeningTables();

// The look of the two buttons and the flag that lets a run go on.
struct ScreeningControls {
    bool screen_enabled = true;           // Button16 "一键选股"
    bool stop_enabled = false;            // RUNOKBTN
    std::string stop_caption = "终止";
    std::string stop_hint = "终止程序";
    int stop_image = 170;
    bool run_enabled = true;              // RunEnabled
};

class ScreeningRun {
public:
    struct Hooks {
        std::function<void()> process_events;                       // process pending events
        std::function<void()> controls_changed;                     // repaint the buttons
        std::function<void(const std::string& message)> report_error;  // the default error report
    };

    ScreeningRun(std::shared_ptr<ScreeningTables> tables, Hooks hooks);

    // The screening run; returns when it has ended. Reads the hosts and the analysis start date
    // current at its start.
    void Button16Click(const FilterTexts& filter);
    // Inverts RunEnabled and sets the stop button's look to match.
    void RUNOKBTNClick();

    const ScreeningControls& Controls() const { return controls_; }
    ScreeningTables& Tables() { return *tables_; }

    // How long the run waits for its workers after the last one started (two minutes).
    void SetWorkerDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

private:
    void ProcessEvents();
    void Changed();
    void RunBody(const FilterTexts& filter);
    void CloseRun();

    std::shared_ptr<ScreeningTables> tables_;
    Hooks hooks_;
    ScreeningControls controls_;
    std::chrono::milliseconds deadline_ = std::chrono::minutes(2);
};

// Gives memory that the run freed back to the system, then processes pending events.
void TrimWorkingSet(const std::function<void()>& process_events);

}  // namespace qelvaro
