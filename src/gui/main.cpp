// qelvaro: the window program.
//
//   qelvaro [--config FILE] [--demo] [--autorun]
//
// --config uses another settings file, --demo serves the quotes from the built-in simulated
// market instead of the network, --autorun presses 一键选股 once shortly after start-up.
#include <QApplication>
#include <QTimer>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "gui/data_module.h"
#include "gui/main_form.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "market/hosts.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "upgrade/restart.h"

int main(int argc, char** argv) {
    std::optional<std::string> config;
    bool demo = false;
    bool autorun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) {
            demo = true;
        } else if (std::strcmp(argv[i], "--autorun") == 0) {
            autorun = true;
        } else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
        }
    }
    if (config) qelvaro::SetSettingsPath(*config);

    // Sizes are pixels as laid out, whatever the screen's resolution.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qelvaro::gui::InstallSongFonts();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qelvaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Qelvaro"));
    QApplication::setFont(qelvaro::gui::SongFont(19));

    // The embedded demo market lives as long as the process.
    std::unique_ptr<qelvaro::sim::MarketSimulator> market;
    qelvaro::ServiceHosts hosts;
    if (demo) {
        market = std::make_unique<qelvaro::sim::MarketSimulator>(
            qelvaro::sim::GenerateSyntheticMarket(300, 1, 250, qelvaro::LocalNow().date));
        market->Start();
        const std::string url = market->BaseUrl();
        hosts = {url, url, url};
    } else {
        hosts = qelvaro::ReadServiceHosts();
    }
    qelvaro::SetCurrentServiceHosts(hosts);

    qelvaro::gui::TDMFORM data_module;
    qelvaro::gui::TMainForm main_form(&data_module);
    main_form.show();
    if (autorun) {
        QTimer::singleShot(300, &main_form, [&main_form] {
            main_form.Button16Click();
            std::cout << "AUTORUN-DONE" << std::endl;
        });
    }
    QApplication::exec();

    // The normal shutdown (the restart after an upgrade asked the loop to end).
    data_module.DataModuleDestroy();
    return 0;
}
