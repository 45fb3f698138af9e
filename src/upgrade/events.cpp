#include "upgrade/events.h"

#include <exception>
#include <future>
#include <iostream>
#include <thread>

namespace qelvaro::upgrade {

HeadlessEventQueue::HeadlessEventQueue(ErrorReport report) : report_(std::move(report)) {
    if (!report_) report_ = [](const std::string& message) { std::cerr << message << std::endl; };
}

void HeadlessEventQueue::Post(std::function<void()> event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    posted_.notify_all();
}

void HeadlessEventQueue::ProcessPending() {
    // Only as many as are pending now, so an event that posts another cannot keep this call going;
    // one at a time from the front, so a nested call (an event that waits and processes events)
    // goes on in posting order.
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = events_.size();
    }
    for (; count > 0; --count) {
        std::function<void()> event;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty()) return;
            event = std::move(events_.front());
            events_.pop_front();
        }
        try {
            event();
        } catch (const std::exception& error) {
            report_(error.what());
        } catch (...) {
            report_("未知错误");
        }
    }
}

void HeadlessEventQueue::WaitForPosted(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, at_most, [this] { return !events_.empty(); });
}

void RunServiced(EventQueue& events, const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread helper(std::move(task));
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{helper};
    for (;;) {
        events.ProcessPending();
        if (done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
        events.WaitForPosted(std::chrono::milliseconds(10));
    }
    helper.join();
    // Whatever the work posted before it ended runs before the caller goes on.
    events.ProcessPending();
    done.get();
}

}  // namespace qelvaro::upgrade
