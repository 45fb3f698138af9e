#include "upgrade/events.h"

#include <future>
#include <thread>

namespace qelvaro::upgrade {

void PostedEvents::Push(std::function<void()> event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    posted_.notify_all();
}

std::size_t PostedEvents::Size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool PostedEvents::RunOldest(const FailureReport& report) {
    std::function<void()> event;
    {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return false;
        event = std::move(events_.front());
        events_.pop_front();
    }
    try {
        event();
    } catch (const std::exception& error) {
        report(error.what());
    } catch (...) {
        report("未知错误");
    }
    return true;
}

void PostedEvents::WaitForAny(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, at_most, [this] { return !events_.empty(); });
}

void RunServiced(EventQueue& events, const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    // The helper's last act wakes the waiting GUI thread, so the wait below can be long without
    // delaying the caller.
    std::thread helper([&events, task = std::move(task)]() mutable {
        task();
        events.Post([] {});
    });
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{helper};
    for (;;) {
        events.ProcessPending();
        if (done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
        events.WaitForPosted(std::chrono::milliseconds(250));
    }
    helper.join();
    // Whatever the work posted before it ended runs before the caller goes on.
    events.ProcessPending();
    done.get();
}

}  // namespace qelvaro::upgrade
