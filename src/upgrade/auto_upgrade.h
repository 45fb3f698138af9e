#pragma once
// AutoUpgrade: the auto-upgrade as the program shell and the main window use it.
//
// Failures in this layer: what the GUI thread calls never throws for a failed attempt —
// NodeConnection::Connect and Logout, BlockDownload::Download and Fetch answer false (or nothing)
// and keep the reason in LastError(), Upgrader reports a failed check through on_check_failed.
// The readers of outside input (frames, the node's answers, the module list) and the
// requests on a task connection throw Error; the components catch it on their own threads and
// turn it into the above. AutoUpgrade ends this start's attempt at a failed step, writes the
// reason to the upgrade log (upgrade_log.h) and hands "升级失败：<reason>" to the status report
// (the window's status line); the program runs on. A planned restart that fails is reported by
// FinishShutdown on stderr and in the log.
//
// The program shell prepares the connection with Prepare (it is not opened yet) and calls Shutdown
// in its normal shutdown, which then ends with FinishShutdown (restart.h). The main window
// forwards its timers' ticks to OnCheckTimer (after kCheckDelay, once) and OnIdleTimer (every
// kIdleDisconnectDelay) and supplies the progress window. All of it runs on the GUI thread.
//
// Once per start, when a node is set: connect, fetch the module list, and for the entry naming
// this executable with a newer version: make sure the program's folder takes a new file, download
// it into a file of its own in the user's private cache folder (core/user_folders.h) with the
// progress window shown, check the publisher's signature, then replace and restart. A version
// that was installed once and did not start (restart.h) is not tried again.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "upgrade/block_download.h"
#include "upgrade/connection.h"
#include "upgrade/download_progress_view.h"
#include "upgrade/events.h"
#include "upgrade/timers.h"
#include "upgrade/upgrade_settings.h"
#include "upgrade/upgrader.h"

namespace qelvaro::upgrade {

// The check starts this long after the main window is up.
inline constexpr std::chrono::milliseconds kCheckDelay{1000};
// Without an upgrade under way, the connection is dropped at the first tick of this interval.
inline constexpr std::chrono::milliseconds kIdleDisconnectDelay{60000};

// Where downloads are made: the user's private cache folder.
std::filesystem::path DownloadFolder();

class AutoUpgrade {
public:
    explicit AutoUpgrade(EventQueue& events);
    ~AutoUpgrade();
    AutoUpgrade(const AutoUpgrade&) = delete;
    AutoUpgrade& operator=(const AutoUpgrade&) = delete;

    NodeConnection connection;
    Upgrader upgrader;
    BlockDownload download;

    // The main window's timers and its progress window, supplied when the window exists.
    void SetTimers(Timer* check_timer, Timer* idle_timer);
    using ProgressViewFactory = std::function<std::unique_ptr<DownloadProgressView>()>;
    void SetProgressViewFactory(ProgressViewFactory factory);
    // Where a failure is shown ("升级失败：…"); a failure reported before there was one is shown
    // when it is set. Empty: failures go to the log only.
    using StatusReport = std::function<void(const std::string& text)>;
    void SetStatusReport(StatusReport report);

    // The settings into the connection; not connected yet. A start that is the way back from a
    // new build that did not start reports that here.
    void Prepare();
    // Logs out when connected.
    void Shutdown();

    // The check timer's tick: stops that timer, connects and starts the module check.
    void OnCheckTimer();
    // The idle timer's tick: unless an upgrade is under way, stops that timer and logs out.
    void OnIdleTimer();
    void OnModuleListed(const ModuleEntry& module);
    void OnDownloadProgress(int total_blocks, int done_blocks);
    void OnBeforeRestart();

    // The number of upgrade steps under way (a connection attempt, a module being handled).
    int StepsUnderWay() const { return steps_under_way_; }
    // The progress window while a download runs, else null.
    DownloadProgressView* ProgressView() const { return progress_view_.get(); }
    const UpgradeSettings& settings() const { return settings_; }

    // Ends this start's attempt: the reason to the log and the status report.
    void ReportFailure(const std::string& reason);

private:
    friend class StepUnderWay;
    void HandleModule(const ModuleEntry& module);

    EventQueue& events_;
    UpgradeSettings settings_;
    Timer* check_timer_ = nullptr;
    Timer* idle_timer_ = nullptr;
    ProgressViewFactory progress_view_factory_;
    StatusReport status_report_;
    std::string unshown_status_;
    std::unique_ptr<DownloadProgressView> progress_view_;
    int steps_under_way_ = 0;
};

}  // namespace qelvaro::upgrade
