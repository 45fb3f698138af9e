#pragma once
// The main window's two upgrade timers as the auto-upgrade sees them.
namespace qelvaro::upgrade {

class Timer {
public:
    virtual ~Timer() = default;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};

}  // namespace qelvaro::upgrade
