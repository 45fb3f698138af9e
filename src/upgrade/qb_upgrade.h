#pragma once
// TQBUpgrade: the module check against the update node, and the replacement of the running
// executable followed by a new start.
//
// The module list is a UTF-8 text file on the node, one module a line:
//
//     TYPE|NAME|VERSION
//
// e.g. "EXE|upgradefiles\qelvaro|2018.5.0.1". Blanks around each field are ignored; empty lines and
// lines starting with '#' are skipped. A list with any other line is rejected as a whole.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "upgrade/connection.h"
#include "upgrade/events.h"
#include "upgrade/signature.h"

namespace qelvaro::upgrade {

struct ModuleEntry {
    std::string ModuleType;
    std::string ModuleName;
    std::string NewVersion;
    bool operator==(const ModuleEntry&) const = default;
};

// The entries of a module list in list order; throws Error for a list that cannot be parsed.
std::vector<ModuleEntry> ParseModuleList(std::string_view text);

// The largest module list accepted.
inline constexpr std::uint64_t kMaxModuleListBytes = 1 << 20;

class TQBUpgrade {
public:
    explicit TQBUpgrade(EventQueue& events);
    ~TQBUpgrade();
    TQBUpgrade(const TQBUpgrade&) = delete;
    TQBUpgrade& operator=(const TQBUpgrade&) = delete;

    NodeConnection* UserConn = nullptr;
    int TaskTimeout = 30;  // seconds
    std::string TargetNodeId;
    std::string ConfigFile = "upgradefiles\\modulelist.txt";

    // Once per listed module, in list order, on the GUI thread.
    std::function<void(TQBUpgrade& Sender, const std::string& ModuleType, const std::string& ModuleName,
                       const std::string& NewVersion)>
        OnCheckModule;
    // Just before the application is asked to shut down for the restart.
    std::function<void(TQBUpgrade& Sender)> BeforeRestart;
    // After the last module was reported, or after the check failed (with the reason; no module
    // is reported then). On the GUI thread.
    std::function<void(TQBUpgrade& Sender)> OnCheckComplete;
    std::function<void(TQBUpgrade& Sender, const std::string& Reason)> OnCheckFailed;
    // How the application is asked to end through its normal shutdown (the window: quit the
    // event loop). The shutdown ends with EndProcess, which carries out the replacement.
    std::function<void()> TerminateApplication;

    // Returns at once. The module list named by ConfigFile is fetched from the target node in the
    // background; its entries are then reported on the GUI thread. A check already under way is
    // not started again.
    void StartCheck();
    // True from StartCheck until the completion or failure has been reported.
    bool Checking() const { return checking_; }

    // Replace and restart: does nothing (false) when `file` does not exist. Otherwise raises
    // BeforeRestart, plans the replacement of the running executable by `file` (whose bytes must
    // still have `digest`, taken when it was verified) and asks the application to terminate.
    // No further module of a running check is reported after this.
    bool ReplaceAndRestart(const std::filesystem::path& file, const FileDigest& digest);

private:
    void Report(std::vector<ModuleEntry> entries);
    void Fail(const std::string& reason);

    EventQueue& events_;
    std::shared_ptr<TQBUpgrade*> self_;
    std::thread fetcher_;
    bool checking_ = false;
    bool restart_requested_ = false;
};

}  // namespace qelvaro::upgrade
