/*
 * Parses the node's module list and runs the module check. StartCheck fetches and parses the list
 * on a background thread, which posts exactly one outcome back to the event queue. That posted
 * report joins the thread and, on the GUI thread, passes each entry to on_module or the failure to
 * on_check_failed. Reports reach the object through a weak pointer to self_, which the destructor
 * sets to null, so a report arriving late does nothing. ReplaceAndRestart plans the replacement
 * and stops any further entries from being reported.
 */
#include "upgrade/upgrader.h"

#include "core/error.h"
#include "upgrade/restart.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<ModuleEntry> ParseModuleList(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<ModuleEntry> entries;
    int line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Skipped lines are counted as well, so the number in an error is the line's place in the
        // file.
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (true) {
            const auto bar = rest.find('|');
            fields.push_back(Trim(rest.substr(0, bar)));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        // There must be exactly three fields, with name and version non-empty; the type may be
        // empty. "EXE|a" gives two fields and rejects the whole list.
        if (fields.size() != 3 || fields[1].empty() || fields[2].empty() || line.find('\0') != std::string_view::npos) {
            throw Error("模块清单第 " + std::to_string(line_number) + " 行无法识别");
        }
        entries.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
    }
    return entries;
}

Upgrader::Upgrader(EventQueue& events) : events_(events), self_(std::make_shared<Upgrader*>(this)) {}

Upgrader::~Upgrader() {
    *self_ = nullptr;
    if (fetcher_.joinable()) fetcher_.join();
}

void Upgrader::StartCheck() {
    if (checking_) return;
    if (fetcher_.joinable()) fetcher_.join();  // the last one has ended: its report has run
    checking_ = true;
    std::weak_ptr<Upgrader*> self = self_;
    if (connection == nullptr || !connection->Connected() || target_node_id != connection->node_id) {
        // A failure found here is reported through the event queue, the same way as a failed
        // fetch.
        const std::string reason = connection == nullptr || !connection->Connected() ? "未连接节点" : "目标节点不存在";
        events_.Post([self, reason] {
            if (const auto alive = self.lock(); alive && *alive) (*alive)->ReportFailure(reason);
        });
        return;
    }
    // The node, list name and timeout are copied for the thread, and the timeout is at least one
    // second, so 0 or a negative value becomes 1.
    const NodeConnection* node = connection;
    const std::string list_name = module_list;
    const auto request_time = std::chrono::seconds(std::max(request_timeout_seconds, 1));
    fetcher_ = std::thread([this, self, node, list_name, request_time] {
        std::function<void()> outcome;
        try {
            TaskLink link = node->OpenTask(DeadlineAfter(request_time));
            auto entries = ParseModuleList(link.ReadWhole(list_name, kMaxModuleListBytes, DeadlineAfter(request_time)));
            outcome = [self, entries = std::move(entries)]() mutable {
                if (const auto alive = self.lock(); alive && *alive) (*alive)->ReportModules(std::move(entries));
            };
        } catch (const std::exception& error) {
            outcome = [self, reason = std::string(error.what())] {
                if (const auto alive = self.lock(); alive && *alive) (*alive)->ReportFailure(reason);
            };
        }
        // Posting is the thread's last step, which ReportModules and ReportFailure rely on when
        // they join it.
        events_.Post(std::move(outcome));
    });
}

void Upgrader::ReportModules(std::vector<ModuleEntry> entries) {
    // One event reports the whole list, so events processed while a handler waits (a download)
    // can never report a later module before an earlier one has been handled.
    // The fetcher's last act was posting this event: it has ended or is about to.
    if (fetcher_.joinable()) fetcher_.join();
    // checking_ is cleared on every exit, including the early return after a restart request and
    // an exception from on_module.
    struct EndCheck {
        bool& checking;
        ~EndCheck() { checking = false; }
    } end{checking_};
    for (const auto& entry : entries) {
        if (restart_requested_) return;
        if (on_module) on_module(entry);
    }
    if (on_check_complete) on_check_complete();
}

void Upgrader::ReportFailure(const std::string& reason) {
    if (fetcher_.joinable()) fetcher_.join();
    checking_ = false;
    if (on_check_failed) on_check_failed(reason);
}

bool Upgrader::ReplaceAndRestart(const std::filesystem::path& file, const FileDigest& digest,
                                 const std::string& version) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    // before_restart runs before the restart is planned. restart_requested_ then stops
    // ReportModules from handing on any further entry.
    if (before_restart) before_restart();
    PlanRestart({file, digest, RunningExecutablePath(), ProgramArguments(), version});
    restart_requested_ = true;
    if (request_shutdown) request_shutdown();
    return true;
}

}  // namespace qelvaro::upgrade
