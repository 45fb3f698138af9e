#include "upgrade/events.h"

#include <future>
#include <thread>

namespace qelvaro::upgrade {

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
