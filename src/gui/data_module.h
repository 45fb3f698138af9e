#pragma once
// The window program's data module and the pieces of the shell around it: the Song face for
// every text, the single-instance lock, the error report, the way the process ends, and the
// adapters through which the auto-upgrade runs on the Qt event loop.
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "upgrade/auto_upgrade.h"
#include "upgrade/events.h"
#include "upgrade/timers.h"

namespace qelvaro::gui {

// Maps 宋体 and its other names to the Song face installed on the machine. Call before any
// widget exists.
void InstallSongFonts();

// The font of the window texts: 宋体 with a character height of `pixels`.
QFont SongFont(int pixels);

// Ends the process at once with `code` after flushing the standard streams. Tests replace it.
using ProcessExit = std::function<void(int code)>;
void SetProcessExit(ProcessExit exit);
[[noreturn]] void ExitProcessNow(int code);
void ExitProcess(int code);

// The application's default error report: a message box with the failure's text. Tests
// replace it.
using ErrorReport = std::function<void(const std::string& message)>;
void SetErrorReport(ErrorReport report);
void ReportError(const std::string& message);

// Holds the instance lock named after `name` (the executable's file name) until the process
// ends: an abstract-namespace socket of the current user that the system releases with the
// process. False when another process holds it. Calling it again in the same process with the
// same name is true.
bool AcquireInstanceLock(const std::string& name);

// The executable's file name as it stands in its path.
std::string ExecutableFileName();

// The name the main window's single-instance check uses: the executable's file name, unless
// replaced (tests that run several copies of one test program side by side).
std::string InstanceName();
void SetInstanceName(std::string name);

// Runs queued events on the Qt event loop.
class QtEventQueue final : public upgrade::EventQueue {
public:
    void Post(std::function<void()> event) override;
    void ProcessPending() override;
    void WaitForPosted(std::chrono::milliseconds at_most) override;
};

// A QTimer as the auto-upgrade sees it.
class QtTimer final : public upgrade::Timer {
public:
    QtTimer(std::chrono::milliseconds interval, std::function<void()> on_timer);
    void Start() { timer_.start(); }
    void Stop() override { timer_.stop(); }
    bool Running() const override { return timer_.isActive(); }
    int Interval() const { return timer_.interval(); }

private:
    QTimer timer_;
};

// The data module: created before the main window, lives until the process ends.
class TDMFORM {
public:
    TDMFORM();
    ~TDMFORM();
    TDMFORM(const TDMFORM&) = delete;
    TDMFORM& operator=(const TDMFORM&) = delete;

    // The shared button pictures, chosen by index.
    static QIcon imlMain(int index);

    // Create event: date forms, the update-node connection prepared, RunningWorkers 0,
    // AnalysisStartDate from QSRQ.
    void DataModuleCreate();
    // The normal shutdown: log out from the update node, then carry out a planned restart (which
    // does not return when it succeeds).
    void DataModuleDestroy();

    QtEventQueue& Events() { return events_; }
    upgrade::AutoUpgrade& Upgrade() { return *upgrade_; }

private:
    QtEventQueue events_;
    std::unique_ptr<upgrade::AutoUpgrade> upgrade_;
};

// The program's one data module while it exists.
TDMFORM* DataModule();

}  // namespace qelvaro::gui
