#pragma once
// How the upgrade components reach the GUI thread.
//
// The components' own threads (key derivation, the connection's heartbeat, the block transfers)
// never call a handler directly: they post it to the EventQueue, and the GUI thread runs it when
// it processes pending events. A blocking operation called on the GUI thread (Connect, Logout,
// Download) runs its work on a helper thread and keeps processing pending events until the work
// has ended, so the window stays usable and timers keep firing meanwhile.
//
// The window supplies a queue on its own event loop; HeadlessEventQueue serves the command line
// and the tests.
#include <chrono>
#include <condition_variable>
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

// A plain queue: events run in the order they were posted, on the thread that calls ProcessPending,
// also when an event itself processes pending events while it waits.
class HeadlessEventQueue final : public EventQueue {
public:
    using ErrorReport = std::function<void(const std::string& message)>;
    // `report` receives the text of a failure that escapes an event; by default it goes to stderr.
    explicit HeadlessEventQueue(ErrorReport report = {});

    void Post(std::function<void()> event) override;
    void ProcessPending() override;
    void WaitForPosted(std::chrono::milliseconds at_most) override;

private:
    ErrorReport report_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> events_;
};

// GUI thread: runs `work` on a helper thread and processes pending events until it has ended
// (at least once, even when the work ends at once). A failure of the work is thrown here.
void RunServiced(EventQueue& events, const std::function<void()>& work);

}  // namespace qelvaro::upgrade
