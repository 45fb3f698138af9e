#pragma once
// The auto-upgrade's handlers and state, as the data module and the main window use them.
//
// The data module's create event calls DataModuleCreate (preparing the connection, not opening
// it) and its destroy event calls DataModuleDestroy before the process ends with EndProcess. The
// main window forwards its timers' ticks to SysTimerTimer (SysTimer, 1 s) and SysTimer0Timer
// (SysTimer0, 60 s) and supplies the progress window. All of it runs on the GUI thread.
//
// Once per start: connect, fetch the module list, and for the entry naming this executable with a
// newer version: download it into the temporary folder with the progress window shown, check the
// publisher's signature, then replace and restart. Failures show nothing; the program runs on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "upgrade/connection.h"
#include "upgrade/block_download.h"
#include "upgrade/events.h"
#include "upgrade/progress_form.h"
#include "upgrade/upgrader.h"
#include "upgrade/timers.h"
#include "upgrade/upgrade_settings.h"

namespace qelvaro::upgrade {

inline constexpr std::chrono::milliseconds kSysTimerInterval{1000};
inline constexpr std::chrono::milliseconds kSysTimer0Interval{60000};

// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path TemporaryFolder();

class TUpgradeHandlers {
public:
    explicit TUpgradeHandlers(EventQueue& events);
    ~TUpgradeHandlers();
    TUpgradeHandlers(const TUpgradeHandlers&) = delete;
    TUpgradeHandlers& operator=(const TUpgradeHandlers&) = delete;

    // The components: UserConn on the data module, Upgrade and Transfer on the main window.
    NodeConnection UserConn;
    Upgrader Upgrade;
    BlockDownload Transfer;

    // The main window's timers and its progress window, supplied when the window exists.
    void SetTimers(Timer* sys_timer, Timer* sys_timer0);
    using ProgressFormFactory = std::function<std::unique_ptr<TProgressForm>()>;
    void SetProgressFormFactory(ProgressFormFactory factory);

    // Data module, create event step 2: the settings into the connection; not connected yet.
    void DataModuleCreate();
    // Data module, destroy event first step: log out when connected.
    void DataModuleDestroy();

    void SysTimerTimer();
    void SysTimer0Timer();
    void UpgradeCheckModule(const ModuleEntry& module);
    void TransferFileTransferProgress(int MaxBlocks, int OkBlocks);
    void UpgradeBeforeRestart();

    // The number of upgrade activities under way.
    int UpgradeInProgress() const { return upgrade_in_progress_; }
    // The progress window while a download runs, else null.
    TProgressForm* ProgressForm() const { return progress_form_.get(); }
    const UpgradeSettings& settings() const { return settings_; }

private:
    friend class InProgress;

    EventQueue& events_;
    UpgradeSettings settings_;
    Timer* sys_timer_ = nullptr;
    Timer* sys_timer0_ = nullptr;
    ProgressFormFactory progress_form_factory_;
    std::unique_ptr<TProgressForm> progress_form_;
    int upgrade_in_progress_ = 0;
};

}  // namespace qelvaro::upgrade
