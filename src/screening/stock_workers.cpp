#include "screening/stock_workers.h"

#include <pthread.h>

#include <optional>
#include <system_error>

namespace qelvaro {

StockWorkers::StockWorkers(int most, ServiceHosts hosts) : most_(most), hosts_(std::move(hosts)) {}

StockWorkers::~StockWorkers() { Stop(); }

void StockWorkers::CountIn() {
    std::lock_guard lock(mutex_);
    ++counted_;
}

int StockWorkers::Counted() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

void StockWorkers::ClearCount() {
    std::lock_guard lock(mutex_);
    counted_ = 0;
}

void StockWorkers::WaitWhileCountedAbove(int limit, std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return counted_ <= limit; });
}

void StockWorkers::Submit(Task task) {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return;
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && static_cast<int>(threads_.size()) < most_) {
        try {
            threads_.emplace_back([this, stop = stop_.get_token()] { Work(stop); });
            // Named here rather than by the thread, so that the name stands once Submit returns
            // (seen in a debugger, top -H, /proc).
            pthread_setname_np(threads_.back().native_handle(), "stock-worker");
        } catch (const std::system_error&) {
            // The task waits for a worker that runs already, if any.
        }
    }
    changed_.notify_all();
}

void StockWorkers::RequestStop() {
    stop_.request_stop();  // wakes the requests under way (HttpClient)
    { std::lock_guard lock(mutex_); }  // a worker about to wait sees the stop or gets the wake-up
    changed_.notify_all();
}

void StockWorkers::Stop() {
    RequestStop();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        tasks_.clear();
    }
    threads.clear();  // joins
}

void StockWorkers::Work(std::stop_token stop) {
    std::optional<sources::OwnSourceLink> own;
    try {
        own.emplace(hosts_, stop);
    } catch (const Error&) {
        return;  // no client can be had (out of memory): the tasks wait for the other workers
    }
    const sources::SourceLink& link = *own;
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        changed_.wait(lock, [&] { return stop.stop_requested() || !tasks_.empty(); });
        --idle_;
        if (stop.stop_requested()) return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task(link);
        } catch (...) {
            // A failure of one stock's work reaches nobody: that stock has no row.
        }
        lock.lock();
        if (counted_ > 0) --counted_;
        changed_.notify_all();
    }
}

}  // namespace qelvaro
