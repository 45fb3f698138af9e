#pragma once
// The main window's two timers as the upgrade handlers see them.
#include <chrono>
#include <functional>

namespace qelvaro::upgrade {

class Timer {
public:
    virtual ~Timer() = default;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};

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
    std::chrono::milliseconds interval() const { return interval_; }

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

}  // namespace qelvaro::upgrade
