// A small program for the end-to-end upgrade tests: it carries the version given at compile
// time, prints it and its arguments, runs the once-per-start upgrade check against the node named
// on its command line and ends through the normal shutdown, restarting when an upgrade asks so.
//
//   upgrade_probe --config SETTINGS-FILE [--node HOST:ADDRESSING-PORT] [more arguments ...]
//
// Output lines: VERSION v, ARGS [a] [b] ..., MODULE type|name|version for each module reported,
// PROGRESS max position when the progress window closes, CONNECT-FAILED, CHECK-FAILED, STATUS for
// what a window would show in its status line, then RESTARTING or DONE.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "headless.h"
#include "upgrade/auto_upgrade.h"
#include "upgrade/events.h"
#include "upgrade/restart.h"
#include "upgrade/version.h"

#ifdef PROBE_VERSION
QELVARO_EMBED_FILE_VERSION(PROBE_VERSION)
#define PROBE_VERSION_TEXT PROBE_VERSION
#else
#define PROBE_VERSION_TEXT "none"
#endif

namespace {

using namespace qelvaro::upgrade;

class PrintingProgressView final : public DownloadProgressView {
public:
    void SetNotice(const std::string& text) override { notice_ = text; }
    void Show() override { std::cout << "WINDOW " << notice_ << std::endl; }
    void SetProgress(int max, int position) override {
        max_ = max;
        position_ = position;
    }
    void Close() override { std::cout << "PROGRESS " << max_ << ' ' << position_ << std::endl; }

private:
    std::string notice_;
    int max_ = 0;
    int position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::cout << "VERSION " << PROBE_VERSION_TEXT << std::endl;
    std::cout << "ARGS";
    for (int i = 1; i < argc; ++i) std::cout << " [" << argv[i] << "]";
    std::cout << std::endl;
    ConfirmStarted();

    std::string node;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--config") qelvaro::SetSettingsPath(argv[i + 1]);
        if (argument == "--node") node = argv[i + 1];
    }

    HeadlessEventQueue events;
    AutoUpgrade upgrade(events);
    upgrade.Prepare();
    if (const auto colon = node.rfind(':'); colon != std::string::npos) {
        upgrade.connection.node_address = node.substr(0, colon);
        upgrade.connection.addressing_port = std::stoi(node.substr(colon + 1));
        upgrade.connection.message_port = 0;  // as the addressing port says
        upgrade.connection.task_port = 0;
    }

    auto check_module = upgrade.upgrader.on_module;
    upgrade.upgrader.on_module = [&](const ModuleEntry& module) {
        std::cout << "MODULE " << module.type << '|' << module.name << '|' << module.version << std::endl;
        check_module(module);
    };
    auto report_failure = upgrade.upgrader.on_check_failed;
    upgrade.upgrader.on_check_failed = [&](const std::string& reason) {
        std::cout << "CHECK-FAILED " << reason << std::endl;
        report_failure(reason);
    };
    upgrade.SetStatusReport([](const std::string& text) { std::cout << "STATUS " << text << std::endl; });
    upgrade.SetProgressViewFactory([] { return std::make_unique<PrintingProgressView>(); });

    const bool restart = RunHeadlessUpgradeCheck(upgrade, events);
    if (!upgrade.connection.LastError().empty()) std::cout << "CONNECT-FAILED " << upgrade.connection.LastError() << std::endl;
    std::cout << (restart ? "RESTARTING" : "DONE") << std::endl;

    // The normal shutdown: the auto-upgrade's shutdown, then the restart when one is planned.
    upgrade.Shutdown();
    FinishShutdown();
    return 0;
}
