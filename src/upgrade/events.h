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
#include <functional>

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

// GUI thread: runs `work` on a helper thread and processes pending events until it has ended
// (at least once, even when the work ends at once). A failure of the work is thrown here.
void RunServiced(EventQueue& events, const std::function<void()>& work);

}  // namespace qelvaro::upgrade
