#pragma once
// Upgrader: the module check against the update node, and the replacement of the running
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
    std::string type;     // e.g. EXE, DLL
    std::string name;     // the file's path on the node
    std::string version;  // the version offered
    bool operator==(const ModuleEntry&) const = default;
};

// The entries of a module list in list order; throws Error for a list that cannot be parsed.
std::vector<ModuleEntry> ParseModuleList(std::string_view text);

// The largest module list accepted.
inline constexpr std::uint64_t kMaxModuleListBytes = 1 << 20;

class Upgrader {
public:
    explicit Upgrader(EventQueue& events);
    ~Upgrader();
    Upgrader(const Upgrader&) = delete;
    Upgrader& operator=(const Upgrader&) = delete;

    NodeConnection* connection = nullptr;
    int request_timeout_seconds = 30;
    std::string target_node_id;
    std::string module_list = "upgradefiles\\modulelist.txt";  // its path on the node

    // Once per listed module, in list order, on the GUI thread.
    std::function<void(const ModuleEntry& module)> on_module;
    // Just before the application is asked to shut down for the restart.
    std::function<void()> before_restart;
    // After the last module was reported, or after the check failed (with the reason; no module
    // is reported then). On the GUI thread.
    std::function<void()> on_check_complete;
    std::function<void(const std::string& reason)> on_check_failed;
    // How the application is asked to end through its normal shutdown (the window: quit the
    // event loop). The shutdown ends with FinishShutdown, which carries out the replacement.
    std::function<void()> request_shutdown;

    // Returns at once. The module list is fetched from the target node in the background; its
    // entries are then reported on the GUI thread. A check already under way is not started again.
    void StartCheck();
    // True from StartCheck until the completion or failure has been reported.
    bool Checking() const { return checking_; }

    // Replace and restart: does nothing (false) when `file` does not exist. Otherwise calls
    // before_restart, plans the replacement of the running executable by `file` (whose bytes must
    // still have `digest`, taken when it was verified; `version` is its version) and asks the
    // application to shut down.
    // No further module of a running check is reported after this.
    bool ReplaceAndRestart(const std::filesystem::path& file, const FileDigest& digest, const std::string& version);

private:
    void ReportModules(std::vector<ModuleEntry> entries);
    void ReportFailure(const std::string& reason);

    EventQueue& events_;
    std::shared_ptr<Upgrader*> self_;  // lets posted reports find out that this object is gone
    std::thread fetcher_;
    bool checking_ = false;
    bool restart_requested_ = false;
};

}  // namespace qelvaro::upgrade
