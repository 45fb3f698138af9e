#pragma once
// The main window's two timers as the upgrade handlers see them.
namespace qelvaro::upgrade {

class Timer {
public:
    virtual ~Timer() = default;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};

}  // namespace qelvaro::upgrade
