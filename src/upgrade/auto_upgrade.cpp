/*
 * Drives the running program's self-upgrade over a node connection. Prepare copies the settings
 * into the connection and records a version that failed to start. OnCheckTimer connects and starts
 * the upgrader's check, which calls back once per listed module. HandleModule downloads a newer
 * build of the running executable and its signature into a reserved file, verifies it and hands it
 * to ReplaceAndRestart. Failures go to the status report, or wait until one is set, while
 * StepUnderWay keeps OnIdleTimer from logging out during a step.
 */
#include "upgrade/auto_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/error.h"
#include "core/file_io.h"
#include "core/user_folders.h"
#include "upgrade/restart.h"
#include "upgrade/signature.h"
#include "upgrade/upgrade_log.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;

// Counts one upgrade step for as long as it lives, whichever way it ends.
class StepUnderWay {
public:
    // Holds a reference to the AutoUpgrade's counter, so the AutoUpgrade must outlive the guard.
    // The count drops however the scope ends, by return or by exception.
    explicit StepUnderWay(AutoUpgrade& upgrade) : count_(upgrade.steps_under_way_) { ++count_; }
    ~StepUnderWay() { --count_; }
    StepUnderWay(const StepUnderWay&) = delete;
    StepUnderWay& operator=(const StepUnderWay&) = delete;

private:
    int& count_;
};

namespace {

// The version of this executable that was installed once and did not start: kept beside the
// downloads, so that no later start tries it again.
fs::path RefusedVersionFile(const fs::path& executable) {
    // Named "<executable name>.refused" inside the download folder.
    return DownloadFolder() / (executable.filename().string() + ".refused");
}

std::string RefusedVersion(const fs::path& executable) {
    // A missing file reads as empty. The newline that Prepare writes after the version is
    // stripped, so the text compares equal to module.version.
    std::string text = ReadWholeFile(RefusedVersionFile(executable)).value_or(std::string());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string DownloadPrefix(const fs::path& executable) { return executable.filename().string() + ".download-"; }

// What an earlier attempt of this executable left behind (killed while downloading, say). Only one
// copy of a program checks at a time, so every such file is a leftover.
void RemoveLeftoverDownloads(const fs::path& executable) {
    std::error_code ec;
    const std::string prefix = DownloadPrefix(executable);
    // An iteration error ends the sweep silently, and failed removals are ignored.
    for (fs::directory_iterator it(DownloadFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// A new file of its own in the download folder, made for this attempt. Throws Error.
fs::path ReserveDownloadFile(const fs::path& executable) {
    std::string name = (DownloadFolder() / (DownloadPrefix(executable) + "XXXXXX")).string();
    // mkostemp fills in the XXXXXX within name's own buffer and creates the file exclusively, with
    // O_CLOEXEC. The descriptor is closed at once: only the name is reserved.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw Error("无法在 " + DownloadFolder().string() + " 中创建下载文件");
    ::close(fd);
    return name;
}

}  // namespace

fs::path DownloadFolder() { return UserCacheFolder(); }

// Both transfers share one connection, and the upgrader's callbacks route back into this object
// through this.
AutoUpgrade::AutoUpgrade(EventQueue& events)
    : connection(events), upgrader(events), download(events), events_(events) {
    upgrader.connection = &connection;
    upgrader.request_timeout_seconds = 30;
    upgrader.on_module = [this](const ModuleEntry& module) { OnModuleListed(module); };
    upgrader.before_restart = [this] { OnBeforeRestart(); };
    download.connection = &connection;
    download.request_timeout_seconds = 30;
    download.threads = 4;
    download.block_size = 65536;
    download.on_progress = [this](int total_blocks, int done_blocks) { OnDownloadProgress(total_blocks, done_blocks); };
    upgrader.on_check_failed = [this](const std::string& reason) { ReportFailure(reason); };
}

// Cleared first, so no member destroyed after this body can call back into this object.
AutoUpgrade::~AutoUpgrade() {
    upgrader.on_module = nullptr;
    upgrader.before_restart = nullptr;
    upgrader.on_check_failed = nullptr;
    download.on_progress = nullptr;
}

void AutoUpgrade::SetTimers(Timer* check_timer, Timer* idle_timer) {
    check_timer_ = check_timer;
    idle_timer_ = idle_timer;
}

void AutoUpgrade::SetProgressViewFactory(ProgressViewFactory factory) { progress_view_factory_ = std::move(factory); }

void AutoUpgrade::SetStatusReport(StatusReport report) {
    status_report_ = std::move(report);
    // std::exchange empties the held text, so a failure that arrived before any report is shown
    // exactly once.
    if (status_report_ && !unshown_status_.empty()) status_report_(std::exchange(unshown_status_, std::string()));
}

void AutoUpgrade::ReportFailure(const std::string& reason) {
    const std::string text = "升级失败：" + (reason.empty() ? std::string("原因不明") : reason);
    LogUpgrade(text);
    if (status_report_) {
        status_report_(text);
    } else {
        // Only the latest unshown failure is kept; an earlier one is overwritten.
        unshown_status_ = text;
    }
}

void AutoUpgrade::Prepare() {
    settings_ = ReadUpgradeSettings();
    connection.transfer_key = settings_.transfer_key;
    connection.node_key = settings_.node_key;
    connection.node_id = "china";
    connection.node_address = settings_.node_address;
    connection.addressing_port = settings_.addressing_port;
    connection.message_port = settings_.message_port;
    connection.task_port = settings_.task_port;
    connection.heartbeat_seconds = 150;
    connection.user_id = settings_.user_id;
    connection.password = settings_.password;
    connection.connect_timeout_seconds = 30;
    steps_under_way_ = 0;
    // A version that failed to start is written to the refused file with mode 0600. A write
    // failure is only logged, and the failure is reported either way.
    if (const auto reverted = RevertedVersion()) {
        const fs::path executable = RunningExecutablePath();
        try {
            EnsurePrivateFolder(DownloadFolder());
            ReplaceFileAtomically(RefusedVersionFile(executable), *reverted + "\n", 0600, false);
        } catch (const std::exception& error) {
            LogUpgrade(error.what());
        }
        ReportFailure("新版本 " + *reverted + " 未能启动，已恢复原程序");
    }
}

void AutoUpgrade::Shutdown() {
    if (connection.Connected()) connection.Logout();
}

void AutoUpgrade::OnCheckTimer() {
    // Each firing stops the check timer, so there is one check per start of the timer.
    if (check_timer_ != nullptr) check_timer_->Stop();
    // No node set (as shipped): no attempt, nothing to report.
    if (connection.node_address.empty()) return;
    StepUnderWay step(*this);
    if (!connection.Connect()) {
        ReportFailure(connection.LastError());
        return;
    }
    upgrader.module_list = settings_.module_list;
    upgrader.target_node_id = connection.node_id;
    // Results come back through on_module and on_check_failed.
    upgrader.StartCheck();
}

void AutoUpgrade::OnIdleTimer() {
    // Logout is postponed while any step is under way; the idle timer keeps running and tries
    // again.
    if (steps_under_way_ >= 1) return;
    if (idle_timer_ != nullptr) idle_timer_->Stop();
    if (connection.Connected()) connection.Logout();
}

void AutoUpgrade::OnModuleListed(const ModuleEntry& module) {
    // Every type of module is treated alike.
    StepUnderWay step(*this);
    // Exceptions from HandleModule become a reported failure instead of reaching the upgrader.
    try {
        HandleModule(module);
    } catch (const std::exception& error) {
        ReportFailure(error.what());
    }
}

void AutoUpgrade::HandleModule(const ModuleEntry& module) {
    const fs::path executable = RunningExecutablePath();
    // Modules for another executable, and versions not newer than the running one, are ignored
    // without a report.
    if (executable.empty() || !ModuleNamesExecutable(module.name, executable)) return;
    const std::string running_version = EmbeddedVersionText(executable);
    if (!VersionNewer(module.version, running_version)) return;
    if (RefusedVersion(executable) == module.version) {
        LogUpgrade("跳过新版本 " + module.version + "：此前安装后未能启动");
        return;
    }
    // Found out before anything is downloaded.
    if (const auto refused = ReplacementRefused(executable)) {
        ReportFailure(*refused);
        return;
    }
    EnsurePrivateFolder(DownloadFolder());
    RemoveLeftoverDownloads(executable);
    // Reserved after the sweep, so the sweep cannot remove this attempt's own file.
    const fs::path local_path = ReserveDownloadFile(executable);
    // Deletes the download on every exit unless the replacement took it. It refers to local_path,
    // which is declared earlier and so outlives it.
    struct RemoveUnlessKept {
        const fs::path& path;
        bool keep = false;
        ~RemoveUnlessKept() {
            std::error_code ignored;
            if (!keep) fs::remove(path, ignored);
        }
    } download_file{local_path};
    download.target_node_id = connection.node_id;
    LogUpgrade("下载新版本 " + module.version + "：" + module.name);

    std::optional<std::string> signature;
    bool downloaded = false;
    {
        // Closes and releases the progress view when this block ends, even on an exception, before
        // verification starts.
        struct CloseView {
            std::unique_ptr<DownloadProgressView>& view;
            ~CloseView() {
                if (view) view->Close();
                view.reset();
            }
        } close_view{progress_view_};
        if (progress_view_factory_) progress_view_ = progress_view_factory_();
        if (progress_view_) {
            progress_view_->SetNotice(settings_.notice);
            progress_view_->Show();
        }
        // Lets the new view appear before the blocking download begins.
        events_.ProcessPending();
        downloaded = download.Download(module.name, local_path, 0);
        if (downloaded) {
            signature = download.Fetch(module.name + kSignatureSuffix, 4096);
            // A missing signature counts as a failed download and is reported with
            // download.LastError().
            if (!signature) downloaded = false;
        }
    }
    if (!downloaded) {
        ReportFailure(download.LastError());
        return;
    }
    const ModuleVerdict verdict =
        VerifyModuleFile(local_path, *signature, settings_.publisher_key, module.version, running_version);
    if (!verdict.accepted) {
        ReportFailure(verdict.reason);
        return;
    }
    // The file is kept only when ReplaceAndRestart returns true.
    download_file.keep = upgrader.ReplaceAndRestart(local_path, verdict.digest, module.version);
}

void AutoUpgrade::OnDownloadProgress(int total_blocks, int done_blocks) {
    if (!progress_view_) return;
    progress_view_->SetProgress(total_blocks, done_blocks);
}

// Called by the upgrader just before it restarts the program.
void AutoUpgrade::OnBeforeRestart() { connection.Disconnect(); }

}  // namespace qelvaro::upgrade
