#include "upgrade/auto_upgrade.h"

#include "upgrade/signature.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;

// Counts one upgrade step for as long as it lives, whichever way it ends.
class StepUnderWay {
public:
    explicit StepUnderWay(AutoUpgrade& upgrade) : count_(upgrade.steps_under_way_) { ++count_; }
    ~StepUnderWay() { --count_; }
    StepUnderWay(const StepUnderWay&) = delete;
    StepUnderWay& operator=(const StepUnderWay&) = delete;

private:
    int& count_;
};

fs::path TemporaryFolder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}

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
}

AutoUpgrade::~AutoUpgrade() {
    upgrader.on_module = nullptr;
    upgrader.before_restart = nullptr;
    download.on_progress = nullptr;
}

void AutoUpgrade::SetTimers(Timer* check_timer, Timer* idle_timer) {
    check_timer_ = check_timer;
    idle_timer_ = idle_timer;
}

void AutoUpgrade::SetProgressViewFactory(ProgressViewFactory factory) { progress_view_factory_ = std::move(factory); }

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
}

void AutoUpgrade::Shutdown() {
    if (connection.Connected()) connection.Logout();
}

void AutoUpgrade::OnCheckTimer() {
    if (check_timer_ != nullptr) check_timer_->Stop();
    StepUnderWay step(*this);
    if (!connection.Connect()) return;
    upgrader.module_list = settings_.module_list;
    upgrader.target_node_id = connection.node_id;
    upgrader.StartCheck();
}

void AutoUpgrade::OnIdleTimer() {
    if (steps_under_way_ >= 1) return;
    if (idle_timer_ != nullptr) idle_timer_->Stop();
    if (connection.Connected()) connection.Logout();
}

void AutoUpgrade::OnModuleListed(const ModuleEntry& module) {
    // Every type of module is treated alike.
    StepUnderWay step(*this);
    const fs::path executable = RunningExecutablePath();
    if (executable.empty() || !ModuleNamesExecutable(module.name, executable)) return;
    if (!VersionTextGreater(module.version, EmbeddedVersionText(executable))) return;

    const fs::path local_path = TemporaryFolder() / executable.filename();
    std::error_code ec;
    if (fs::equivalent(local_path, executable, ec)) return;  // never download over the running program
    download.target_node_id = connection.node_id;

    std::optional<std::string> signature;
    bool downloaded = false;
    {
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
        events_.ProcessPending();
        downloaded = download.Download(module.name, local_path, 0);
        if (downloaded) signature = download.Fetch(module.name + kSignatureSuffix, 4096);
    }
    if (!downloaded) {
        fs::remove(local_path, ec);
        return;
    }
    const ModuleVerdict verdict =
        VerifyModuleFile(local_path, signature.value_or(std::string()), settings_.publisher_key, module.version);
    if (!verdict.accepted) {
        fs::remove(local_path, ec);
        return;
    }
    upgrader.ReplaceAndRestart(local_path, verdict.digest);
}

void AutoUpgrade::OnDownloadProgress(int total_blocks, int done_blocks) {
    if (!progress_view_) return;
    progress_view_->SetProgress(total_blocks, done_blocks);
}

void AutoUpgrade::OnBeforeRestart() { connection.Disconnect(); }

}  // namespace qelvaro::upgrade
