#pragma once
// The auto-upgrade without a window, for the upgrade tests and the probe program: an event
// queue, timers polled by a plain loop, a progress window that only keeps what was set, and the
// once-per-start check run in such a loop.
#include <chrono>
#include <functional>
#include <string>

#include "upgrade/auto_upgrade.h"
#include "upgrade/download_progress_view.h"
#include "upgrade/events.h"

namespace qelvaro::upgrade {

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
    PostedEvents posted_;
};

// A progress window without a screen: keeps what was set.
class HeadlessProgressView final : public DownloadProgressView {
public:
    void SetNotice(const std::string& text) override { notice = text; }
    void Show() override { shown = true; }
    void SetProgress(int max_value, int position_value) override {
        max = max_value;
        position = position_value;
        ++reports;
    }
    void Close() override { shown = false; }

    std::string notice;
    bool shown = false;
    int max = 0;
    int position = 0;
    int reports = 0;
};

// Runs a message loop with the check timer and the idle timer until the check has run its course
// or the application was asked to shut down for a restart, at most `limit`. Prepare must have run.
// Returns true when a restart is planned: the caller then goes through its normal shutdown
// (AutoUpgrade::Shutdown) and ends with FinishShutdown, which restarts.
bool RunHeadlessUpgradeCheck(AutoUpgrade& upgrade, HeadlessEventQueue& events,
                             std::chrono::seconds limit = std::chrono::minutes(2));

}  // namespace qelvaro::upgrade
