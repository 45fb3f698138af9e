#pragma once
// The window program's shell: the object made before the main window that holds the
// auto-upgrade and its event queue, and the pieces around it: the Song face for every text, the
// button pictures, the single-instance lock, the error report, and the adapters through which
// the auto-upgrade runs on the Qt event loop.
//
// The window reports a failure that ends an action (a run, an export, the analysis) through
// ReportError: a message box with the failure's text.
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

// Makes Qt's own texts (the buttons and labels of its file and message dialogs, the context
// menus of the text fields) Chinese whatever the system's language: installs Qt's zh_CN
// translations from its translations folder and makes Chinese (China) the default locale. Call
// once the application object exists and before any window is made. False when the
// translations are not installed (Qt's texts then stay English).
bool InstallChineseTranslations();

// The font of the window texts: 宋体 with a character height of `pixels`.
QFont SongFont(int pixels);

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

// The name the program's single-instance check uses: the executable's file name, unless
// replaced (tests that run several copies of one test program side by side).
std::string InstanceName();
void SetInstanceName(std::string name);

// Runs queued events on the Qt event loop.
//
// A posted event waits in a queue of its own (upgrade::PostedEvents), and a queued call on the
// Qt loop runs the oldest one: the hand-over from the posting thread is then one that every tool
// (the thread sanitizer among them) sees, whatever Qt's own locks are. Calls still queued when
// the queue goes are dropped with its context object.
class QtEventQueue final : public upgrade::EventQueue {
public:
    void Post(std::function<void()> event) override;
    void ProcessPending() override;
    void WaitForPosted(std::chrono::milliseconds at_most) override;

private:
    QObject context_;
    upgrade::PostedEvents posted_;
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

// The program shell: created before the main window, lives until the process ends.
class ProgramShell {
public:
    ProgramShell();
    ~ProgramShell();
    ProgramShell(const ProgramShell&) = delete;
    ProgramShell& operator=(const ProgramShell&) = delete;

    // The shared button pictures, chosen by index.
    static QIcon ButtonIcon(int index);

    // Prepares the update-node connection (not opened yet).
    void Prepare();
    // The normal shutdown: log out from the update node, then carry out a planned restart (which
    // does not return when it succeeds).
    void Shutdown();
    // True once the auto-upgrade asked the program to end for its restart.
    bool RestartRequested() const { return restart_requested_; }

    QtEventQueue& Events() { return events_; }
    upgrade::AutoUpgrade& Upgrade() { return *upgrade_; }

private:
    QtEventQueue events_;
    std::unique_ptr<upgrade::AutoUpgrade> upgrade_;
    bool restart_requested_ = false;
};


}  // namespace qelvaro::gui
