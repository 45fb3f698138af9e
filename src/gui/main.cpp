// qelvaro: the window program.
//
//   qelvaro [--config FILE] [--demo] [--autorun] [--chart CODE] [--help]
//
// --config uses another settings file, --demo serves the quotes from the built-in simulated
// market instead of the network, --autorun presses 一键选股 once shortly after start-up, --chart
// opens the K-line chart of the stock CODE beside the main window, --help prints the usage and
// ends without a window.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/settings.h"
#include "gui/main_window.h"
#include "gui/program_shell.h"
#include "market/hosts.h"
#include "sim/demo_market.h"
#include "upgrade/restart.h"

namespace {

constexpr const char* kHelp =
    "用法：qelvaro [--config 设置文件] [--demo] [--autorun] [--chart 代码]\n"
    "打开选股窗口：按趋势策略一键选股，查看、导出选出的股票及其K线图，并自动升级程序。\n"
    "参数：\n"
    "  --config 文件   使用指定的设置文件（默认：程序所在目录的 ConSetIni.DLL）\n"
    "                  以软件包安装的程序默认使用 ~/.config/qelvaro/ConSetIni.DLL（首次运行时建立）\n"
    "  --demo          使用内置的模拟行情服务，不访问网络\n"
    "  --autorun       启动后自动执行一次一键选股\n"
    "  --chart 代码    启动后同时打开这只股票的日K线图\n"
    "  -h, --help      显示本帮助后退出\n"
    "示例：\n"
    "  qelvaro --demo --autorun\n"
    "命令行版本见 qelvaro-cli --help。\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kHelp;
            return 0;
        }
    }
    std::optional<std::string> config;
    bool demo = false;
    bool autorun = false;
    std::optional<std::string> chart;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) {
            demo = true;
        } else if (std::strcmp(argv[i], "--autorun") == 0) {
            autorun = true;
        } else if (std::strcmp(argv[i], "--chart") == 0 && i + 1 < argc) {
            chart = argv[++i];
        } else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
        }
    }

    // Sizes are pixels as laid out, whatever the screen's resolution.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qelvaro::gui::InstallSongFonts();
    QApplication app(argc, argv);
    qelvaro::gui::InstallChineseTranslations();
    QApplication::setApplicationName(QStringLiteral("Qelvaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Qelvaro"));
    QApplication::setFont(qelvaro::gui::SongFont(19));
    try {
        qelvaro::ChooseSettingsFile(config);
    } catch (const qelvaro::Error& e) {
        QMessageBox::critical(nullptr, "设置错误", QString::fromStdString(e.what()));
        return 1;
    }

    qelvaro::gui::ProgramShell shell;
    // One copy per executable file name: a second one ends through the normal shutdown.
    if (!qelvaro::gui::AcquireInstanceLock(qelvaro::gui::InstanceName())) {
        shell.Shutdown();
        return 0;
    }

    // The embedded demo market lives as long as the process.
    qelvaro::sim::DemoMarket market;
    qelvaro::ServiceHosts hosts;
    try {
        if (demo) {
            market = qelvaro::sim::StartDemoMarket();
            hosts = market.hosts;
        } else {
            hosts = qelvaro::ReadServiceHosts();
        }
    } catch (const qelvaro::Error& e) {
        // A [SOURCES] value that does not read: the window opens with the default sources.
        QMessageBox::warning(nullptr, "设置错误", QString::fromStdString(std::string(e.what()) + "\n将使用默认的数据源。"));
        if (demo) return 1;
        hosts = qelvaro::ServiceHosts{};
    }

    qelvaro::gui::MainWindow main_form(&shell, hosts);
    main_form.show();
    // A build just put in place by an upgrade tells the restart's watcher that it has come up.
    QTimer::singleShot(0, &main_form, [] { qelvaro::upgrade::ConfirmStarted(); });
    if (chart) main_form.OpenChart(*chart);
    if (autorun) {
        QTimer::singleShot(300, &main_form, [&main_form] {
            main_form.OnScreen();
            std::cout << "AUTORUN-DONE" << std::endl;
        });
    }
    QApplication::exec();

    // Closing the window ends the program; after an upgrade asked the loop to end, the normal
    // shutdown logs out from the node and carries out the restart.
    if (shell.RestartRequested()) shell.Shutdown();
    return 0;
}
