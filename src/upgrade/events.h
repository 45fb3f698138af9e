#pragma once
// How the upgrade components reach the GUI thread.
//
// The components' own threads (key derivation, the connection's heartbeat, the block transfers)
// never call a handler directly: they post it to the EventQueue, and the GUI thread runs it when
// it processes pending events. A blocking operation called on the GUI thread (Connect, Logout,
// Download) runs its work on a helper thread and keeps processing pending events until the work
// has ended, so the window stays usable and timers keep firing meanwhile.
//
// The window supplies a queue on its own event loop; the tests have a plain one of their own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace qelvaro::upgrade {

class EventQueue {
public:
    virtual ~EventQueue() = default;
    // Any thread: queues `event` to run on the GUI thread.
    virtual void Post(std::function<void()> event) = 0;
    // GUI thread: runs the events pending now (with a window, also its own pending messages).
    // Never throws: a failure escaping an event goes to the application's error report.
    virtual void ProcessPending() = 0;
    // GUI thread: sleeps until an event is posted or `at_most` has passed.
    virtual void WaitForPosted(std::chrono::milliseconds at_most) = 0;
};

// The posted events behind an EventQueue: kept in posting order and handed over from the posting
// thread under a standard mutex (a hand-over every tool sees, the thread sanitizer among them).
class PostedEvents {
public:
    using FailureReport = std::function<void(const std::string& message)>;
    // Any thread.
    void Push(std::function<void()> event);
    std::size_t Size() const;
    // Runs the oldest event, if there is one (false when there is none); the text of a failure that
    // escapes it goes to `report` ("未知错误" for one that is no std::exception).
    bool RunOldest(const FailureReport& report);
    // Sleeps until an event is there or `at_most` has passed.
    void WaitForAny(std::chrono::milliseconds at_most);

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> events_;
};

// GUI thread: runs `work` on a helper thread and processes pending events until it has ended
// (at least once, even when the work ends at once). A failure of the work is thrown here.
void RunServiced(EventQueue& events, const std::function<void()>& work);

}  // namespace qelvaro::upgrade
