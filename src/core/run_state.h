#pragma once
// The process-wide run state that ties the screening run, its analysis workers and the
// analysis table together, and the two reporting operations towards the main window.
//
// Threads: the GUI thread and up to four analysis workers share RunningWorkers (every change
// one atomic step), BuyDistanceMin and BuyDistanceMax (written before a run's workers start)
// and the result table behind ResultTableLock. AnalysisStartDate is set at start-up.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace qelvaro {

// The first bar date that an analysis examines; set at start-up from the setting QSRQ.
extern Date AnalysisStartDate;

// The analysis start date that the setting text gives: the text read as a date, or, when it is
// missing or no valid date, the date six calendar months before today's local date.
Date AnalysisStartDateFromSetting(std::string_view text);

// AnalysisStartDateFromSetting of the setting RXGOPT/QSRQ as the settings file has it now.
Date AnalysisStartDateFromSettings();

// The count of analysis workers counted in and not yet finished.
extern std::atomic<std::int32_t> RunningWorkers;

// +1, before a worker is created.
void RaiseRunningWorkers();
// −1 only while the count is above 0, as one atomic step; true when it was lowered.
bool LowerRunningWorkers();
// Returns once the count is at most `limit`, or after `timeout`: a wait that polls every
// `timeout` yet wakes as soon as a worker ends.
void WaitWhileRunningWorkersAbove(std::int32_t limit, std::chrono::microseconds timeout);
// 0 when the count is above 0, as one atomic step.
void ClearRunningWorkers();

// The least and the greatest signal distance of the newest bar for which the per-stock
// analysis writes a result row. Written by the screening run before its workers start; read by
// workers, also by workers that outlive their run, hence atomic.
extern std::atomic<std::int32_t> BuyDistanceMin;
extern std::atomic<std::int32_t> BuyDistanceMax;

// The stocks whose history could not be loaded because a request failed, so that the run can
// tell the user how many it lost. Set to 0 at a run's start; raised by the per-stock analysis
// before it releases its worker's place (also by a worker that outlives its run).
extern std::atomic<std::int32_t> FailedStockLoads;

// Counts one stock in FailedStockLoads and reports its code to the failed-load receiver. Any thread.
void NoteFailedStockLoad(const std::string& code);

// Guards the result table: held while a row is appended and posted, while the table is
// re-created and while it is copied. Not re-entrant; never held while waiting for anything else.
extern std::mutex ResultTableLock;


// The receivers of the reports: the main window registers them while it exists. An empty
// function removes the receiver; without one the reports do nothing.
using StatusTextSink = std::function<void(const std::string& text)>;
using ProgressPercentSink = std::function<void(int percent)>;
void SetStatusTextSink(StatusTextSink sink);
void SetProgressPercentSink(ProgressPercentSink sink);
// The receiver of NoteFailedStockLoad's codes; called on the worker's thread.
using FailedLoadSink = std::function<void(const std::string& code)>;
void SetFailedLoadSink(FailedLoadSink sink);

// Replaces the text of the status message pane. GUI thread only.
void ShowStatusText(const std::string& text);

// Sets the progress pane to `percent` (0..100). Any thread may call it; the sink hands a value
// from another thread to the GUI thread without making the caller wait.
void ShowProgressPercent(int percent);

}  // namespace qelvaro
