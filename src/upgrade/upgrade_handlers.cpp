/*
 * Joins the node connection, the module check and the block download, and carries one upgrade from
 * a timer tick to the restart. The constructor routes the check's and the download's callbacks
 * into this object's methods, and the destructor clears them. SysTimerTimer connects and starts
 * the check, and each listed module then comes to UpgradeCheckModule, which downloads, verifies
 * and hands the file and its digest to the upgrader. upgrade_in_progress_, counted by InProgress,
 * keeps SysTimer0Timer from logging out while such an activity runs.
 */
#include "upgrade/upgrade_handlers.h"

#include "upgrade/signature.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;

// Counts one upgrade activity for as long as it lives, whichever way it ends.
class InProgress {
public:
    // Holds a reference to the handlers' counter, so the count drops in the destructor even when
    // the counted function returns early or throws.
    explicit InProgress(TUpgradeHandlers& handlers) : count_(handlers.upgrade_in_progress_) { ++count_; }
    ~InProgress() { --count_; }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

private:
    int& count_;
};

fs::path TemporaryFolder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}

TUpgradeHandlers::TUpgradeHandlers(EventQueue& events)
    : UserConn(events), Upgrade(events), Transfer(events), events_(events) {
    Upgrade.connection = &UserConn;
    Upgrade.request_timeout_seconds = 30;
    Upgrade.on_module = [this](const ModuleEntry& module) { UpgradeCheckModule(module); };
    Upgrade.before_restart = [this] { UpgradeBeforeRestart(); };
    Transfer.connection = &UserConn;
    Transfer.request_timeout_seconds = 30;
    Transfer.threads = 4;
    Transfer.block_size = 65536;
    Transfer.on_progress = [this](int total_blocks, int done_blocks) {
        TransferFileTransferProgress(total_blocks, done_blocks);
    };
}

TUpgradeHandlers::~TUpgradeHandlers() {
    // The callbacks capture this, and clearing them here keeps them from reaching this object
    // while its members are being destroyed.
    Upgrade.on_module = nullptr;
    Upgrade.before_restart = nullptr;
    Transfer.on_progress = nullptr;
}

void TUpgradeHandlers::SetTimers(Timer* sys_timer, Timer* sys_timer0) {
    sys_timer_ = sys_timer;
    sys_timer0_ = sys_timer0;
}

void TUpgradeHandlers::SetProgressFormFactory(ProgressFormFactory factory) {
    progress_form_factory_ = std::move(factory);
}

void TUpgradeHandlers::DataModuleCreate() {
    settings_ = ReadUpgradeSettings();
    UserConn.transfer_key = settings_.transfer_key;
    UserConn.node_id = "china";
    UserConn.node_address = settings_.node_address;
    UserConn.addressing_port = settings_.addressing_port;
    UserConn.message_port = settings_.message_port;
    UserConn.task_port = settings_.task_port;
    UserConn.heartbeat_seconds = 150;
    UserConn.user_id = settings_.user_id;
    UserConn.password = settings_.password;
    UserConn.connect_timeout_seconds = 30;
    upgrade_in_progress_ = 0;
}

void TUpgradeHandlers::DataModuleDestroy() {
    if (UserConn.Connected()) UserConn.Logout();
}

void TUpgradeHandlers::SysTimerTimer() {
    if (sys_timer_ != nullptr) sys_timer_->Stop();
    InProgress counted(*this);
    if (!UserConn.Connect()) return;
    Upgrade.module_list = settings_.module_list;
    Upgrade.target_node_id = UserConn.node_id;
    Upgrade.StartCheck();
}

void TUpgradeHandlers::SysTimer0Timer() {
    // While any upgrade activity is counted, the connection stays open and a later tick tries
    // again.
    if (upgrade_in_progress_ >= 1) return;
    if (sys_timer0_ != nullptr) sys_timer0_->Stop();
    if (UserConn.Connected()) UserConn.Logout();
}

void TUpgradeHandlers::UpgradeCheckModule(const ModuleEntry& module) {
    // Every type of module is treated alike.
    InProgress counted(*this);
    const fs::path executable = RunningExecutablePath();
    // Only the entry whose file name matches the running executable's, ignoring ASCII case, is
    // handled; every other entry returns at once.
    if (executable.empty() || !ModuleNamesExecutable(module.name, executable)) return;
    if (!VersionTextGreater(module.version, EmbeddedVersionText(executable))) return;

    const fs::path local_path = TemporaryFolder() / executable.filename();
    std::error_code ec;
    // When the comparison cannot be made, equivalent returns false with ec set, and the download
    // goes ahead.
    if (fs::equivalent(local_path, executable, ec)) return;  // never download over the running program
    Transfer.target_node_id = UserConn.node_id;

    std::optional<std::string> signature;
    bool downloaded = false;
    {
        // Closes and drops the progress window when this block is left, whether the download
        // returns or throws.
        struct CloseForm {
            std::unique_ptr<TProgressForm>& form;
            ~CloseForm() {
                if (form) form->Close();
                form.reset();
            }
        } close_form{progress_form_};
        if (progress_form_factory_) progress_form_ = progress_form_factory_();
        if (progress_form_) {
            progress_form_->SetNotice(settings_.notice);
            progress_form_->Show();
        }
        // Lets pending events run, so the progress window can appear before the download blocks
        // this thread.
        events_.ProcessPending();
        downloaded = Transfer.Download(module.name, local_path, 0);
        // The signature is fetched only after a successful download. A missing one leaves an empty
        // text, which VerifyModuleFile rejects as malformed.
        if (downloaded) signature = Transfer.Fetch(module.name + kSignatureSuffix, 4096);
    }
    if (!downloaded) {
        // The partial or rejected file is removed, and ec absorbs any error from the removal.
        fs::remove(local_path, ec);
        return;
    }
    const ModuleVerdict verdict =
        VerifyModuleFile(local_path, signature.value_or(std::string()), settings_.publisher_key, module.version);
    if (!verdict.accepted) {
        fs::remove(local_path, ec);
        return;
    }
    Upgrade.ReplaceAndRestart(local_path, verdict.digest);
}

void TUpgradeHandlers::TransferFileTransferProgress(int MaxBlocks, int OkBlocks) {
    if (!progress_form_) return;
    progress_form_->SetProgress(MaxBlocks, OkBlocks);
}

void TUpgradeHandlers::UpgradeBeforeRestart() {
    UserConn.Disconnect();
}

}  // namespace qelvaro::upgrade
