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

void HeadlessEventQueue::Post(std::function<void()> event) { posted_.Push(std::move(event)); }

void HeadlessEventQueue::ProcessPending() {
    // Only as many as are pending now, so an event that posts another cannot keep this call going;
    // one at a time from the front, so a nested call (an event that waits and processes events)
    // goes on in posting order.
    for (std::size_t count = posted_.Size(); count > 0; --count) {
        if (!posted_.RunOldest(report_)) return;
    }
}

void HeadlessEventQueue::WaitForPosted(std::chrono::milliseconds at_most) { posted_.WaitForAny(at_most); }

bool RunHeadlessUpgradeCheck(AutoUpgrade& upgrade, HeadlessEventQueue& events, std::chrono::seconds limit) {
    bool shutdown_requested = false;
    bool ticked = false;
    auto earlier_hook = upgrade.upgrader.request_shutdown;
    upgrade.upgrader.request_shutdown = [&] {
        shutdown_requested = true;
        if (earlier_hook) earlier_hook();
    };
    HeadlessTimer check_timer(kCheckDelay, [&] {
        ticked = true;
        upgrade.OnCheckTimer();
    });
    HeadlessTimer idle_timer(kIdleDisconnectDelay, [&] { upgrade.OnIdleTimer(); });
    upgrade.SetTimers(&check_timer, &idle_timer);
    check_timer.Start();
    idle_timer.Start();

    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!shutdown_requested && std::chrono::steady_clock::now() < give_up) {
        events.WaitForPosted(std::chrono::milliseconds(10));
        events.ProcessPending();
        check_timer.Poll();
        idle_timer.Poll();
        if (ticked && !upgrade.upgrader.Checking() && upgrade.StepsUnderWay() == 0) break;
    }
    upgrade.SetTimers(nullptr, nullptr);
    upgrade.upgrader.request_shutdown = earlier_hook;
    return PlannedRestart().has_value();
}

}  // namespace qelvaro::upgrade
