#include "headless.h"

#include <exception>
#include <iostream>

#include "upgrade/restart.h"

namespace qelvaro::upgrade {
namespace {

// A timer for a loop without a window: Poll fires the handler when an interval has passed
// since the start or the last tick, as long as the timer runs.
class HeadlessTimer final : public Timer {
public:
    using Clock = std::chrono::steady_clock;
    HeadlessTimer(std::chrono::milliseconds interval, std::function<void()> on_timer)
        : interval_(interval), on_timer_(std::move(on_timer)) {}

    void Start() {
        running_ = true;
        due_ = Clock::now() + interval_;
    }
    void Stop() override { running_ = false; }
    bool Running() const override { return running_; }

    // True when the handler ran.
    bool Poll() {
        if (!running_ || Clock::now() < due_) return false;
        due_ = Clock::now() + interval_;
        if (on_timer_) on_timer_();
        return true;
    }

private:
    std::chrono::milliseconds interval_;
    std::function<void()> on_timer_;
    bool running_ = false;
    Clock::time_point due_{};
};

}  // namespace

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

bool RunHeadlessUpgradeCheck(TUpgradeHandlers& handlers, HeadlessEventQueue& events, std::chrono::seconds limit) {
    bool terminate = false;
    bool ticked = false;
    auto earlier_hook = handlers.Upgrade.request_shutdown;
    handlers.Upgrade.request_shutdown = [&] {
        terminate = true;
        if (earlier_hook) earlier_hook();
    };
    HeadlessTimer sys_timer(kSysTimerInterval, [&] {
        ticked = true;
        handlers.SysTimerTimer();
    });
    HeadlessTimer sys_timer0(kSysTimer0Interval, [&] { handlers.SysTimer0Timer(); });
    handlers.SetTimers(&sys_timer, &sys_timer0);
    sys_timer.Start();
    sys_timer0.Start();

    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!terminate && std::chrono::steady_clock::now() < give_up) {
        events.WaitForPosted(std::chrono::milliseconds(10));
        events.ProcessPending();
        sys_timer.Poll();
        sys_timer0.Poll();
        if (ticked && !handlers.Upgrade.Checking() && handlers.UpgradeInProgress() == 0) break;
    }
    handlers.SetTimers(nullptr, nullptr);
    handlers.Upgrade.request_shutdown = earlier_hook;
    return PlannedRestart().has_value();
}

}  // namespace qelvaro::upgrade
