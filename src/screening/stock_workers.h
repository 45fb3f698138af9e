#pragma once
// The workers of one screening run: at most a given number of threads, started as the stocks
// arrive, each with one HTTP client kept for all its requests (connections stay open where the
// server allows). Stop() gives up the requests under way and joins the threads, so that no
// worker outlives the run and nothing of one run reaches the next.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "market/hosts.h"
#include "market/http.h"
#include "market/sources/live.h"

namespace qelvaro {

class StockWorkers {
public:
    // One stock's work, run on a worker with that worker's own HTTP client (and the legacy
    // fetcher over it); the link's stop tells it that the run has ended. It must not throw (a
    // failure that escapes is dropped).
    using Task = std::function<void(const sources::SourceLink& link)>;

    StockWorkers(int most, ServiceHosts hosts);
    ~StockWorkers();  // Stop()
    StockWorkers(const StockWorkers&) = delete;
    StockWorkers& operator=(const StockWorkers&) = delete;

    // The count of stocks handed in, or about to be, and not yet done. The run counts a stock in
    // before it waits for a place; a worker counts it out when its task has ended.
    void CountIn();
    int Counted() const;
    // Sets the count to 0 (the run's end: a stock counted in but never handed in).
    void ClearCount();
    // Returns once at most `limit` are counted, or after `timeout`.
    void WaitWhileCountedAbove(int limit, std::chrono::microseconds timeout);

    // Hands a counted-in task to a free worker, starting a thread when none is free and fewer
    // than `most` run. A thread that cannot be started is no failure here: the task waits for a
    // worker (and, with none, is dropped at Stop()).
    void Submit(Task task);

    // Asks the workers to stop and gives up their requests under way; returns at once.
    void RequestStop();
    // RequestStop(), then waits for every thread to end. Tasks not yet begun are dropped.
    void Stop();

    std::stop_token StopToken() const { return stop_.get_token(); }

private:
    void Work(std::stop_token stop);

    const int most_;
    const ServiceHosts hosts_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a task arrived, a task ended, or stop
    std::deque<Task> tasks_;
    int counted_ = 0;
    int idle_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace qelvaro
