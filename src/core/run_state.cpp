/*
 * Holds the process-wide run-state globals, a worker counter whose decrements wake any waiter
 * through a condition variable, and three receiver slots for the status, progress and failed-load
 * sinks. Setters replace a slot's function under that slot's mutex. Reporters take a shared copy
 * of it and call it outside the lock, so a receiver replaced during a report stays alive until
 * that call returns. Each slot is a function-local static, created on first use.
 */
#include "core/run_state.h"

#include <condition_variable>

#include <memory>
#include <utility>

#include "core/settings.h"

namespace qelvaro {

Date AnalysisStartDate{};
std::atomic<std::int32_t> RunningWorkers{0};
std::atomic<std::int32_t> BuyDistanceMin{0};
std::atomic<std::int32_t> BuyDistanceMax{0};
std::atomic<std::int32_t> FailedStockLoads{0};
std::mutex ResultTableLock;

namespace {

// A registered receiver, shared so that a report in flight keeps it alive while the receiver
// is replaced. The flag spares reports the lock while nothing is registered.
template <typename Sink>
class SinkSlot {
public:
    void Set(Sink sink) {
        // An empty function becomes nullptr here, so the flag turns false and Get can skip the
        // lock while nothing is registered.
        auto held = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
        std::lock_guard lock(mutex_);
        sink_ = std::move(held);
        present_.store(sink_ != nullptr, std::memory_order_release);
    }

    std::shared_ptr<const Sink> Get() const {
        // The acquire load pairs with the release store in Set. A stale true only costs the lock,
        // after which the current pointer, possibly null, is returned.
        if (!present_.load(std::memory_order_acquire)) return nullptr;
        std::lock_guard lock(mutex_);
        return sink_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Sink> sink_;
    std::atomic<bool> present_{false};
};

SinkSlot<StatusTextSink>& StatusSlot() {
    // Constructed on first call; the language makes that first construction thread-safe.
    static SinkSlot<StatusTextSink> slot;
    return slot;
}

SinkSlot<ProgressPercentSink>& ProgressSlot() {
    static SinkSlot<ProgressPercentSink> slot;
    return slot;
}

SinkSlot<FailedLoadSink>& FailedLoadSlot() {
    static SinkSlot<FailedLoadSink> slot;
    return slot;
}

}  // namespace

Date AnalysisStartDateFromSetting(std::string_view text) {
    if (const auto date = ParseDate(text)) return *date;
    return AddMonths(LocalNow().date, -6);
}

Date AnalysisStartDateFromSettings() { return AnalysisStartDateFromSetting(ReadSetting("RXGOPT", "QSRQ", "")); }

void RaiseRunningWorkers() { RunningWorkers.fetch_add(1); }

namespace {

// Wakes a run that waits for a free slot or for its last worker as soon as a worker ends.
std::mutex g_workers_mutex;
std::condition_variable g_workers_changed;

}  // namespace

bool LowerRunningWorkers() {
    std::int32_t count = RunningWorkers.load();
    while (count > 0) {
        // On failure compare_exchange_weak reloads count with the current value, so the loop
        // retries until it lowers the count or reads 0; the count never goes below zero.
        if (RunningWorkers.compare_exchange_weak(count, count - 1)) {
            { std::lock_guard lock(g_workers_mutex); }
            g_workers_changed.notify_all();
            return true;
        }
    }
    return false;
}

void WaitWhileRunningWorkersAbove(std::int32_t limit, std::chrono::microseconds timeout) {
    std::unique_lock lock(g_workers_mutex);
    // The predicate is checked first, so the call returns at once when the count is already at or
    // below limit; spurious wakes are checked again.
    g_workers_changed.wait_for(lock, timeout, [limit] { return RunningWorkers.load() <= limit; });
}

void ClearRunningWorkers() {
    std::int32_t count = RunningWorkers.load();
    // The loop also ends when another thread brings the count to 0 first.
    while (count > 0 && !RunningWorkers.compare_exchange_weak(count, 0)) {
    }
}


void SetStatusTextSink(StatusTextSink sink) { StatusSlot().Set(std::move(sink)); }

void SetProgressPercentSink(ProgressPercentSink sink) { ProgressSlot().Set(std::move(sink)); }

void SetFailedLoadSink(FailedLoadSink sink) { FailedLoadSlot().Set(std::move(sink)); }

void NoteFailedStockLoad(const std::string& code) {
    FailedStockLoads.fetch_add(1);
    // The count is raised before the sink runs, and the sink runs on the caller's thread.
    if (const auto sink = FailedLoadSlot().Get()) (*sink)(code);
}

void ShowStatusText(const std::string& text) {
    if (const auto sink = StatusSlot().Get()) (*sink)(text);
}

void ShowProgressPercent(int percent) {
    if (const auto sink = ProgressSlot().Get()) (*sink)(percent);
}

}  // namespace qelvaro
