#include "sim/demo_market.h"

#include "sim/market_model.h"

namespace qelvaro::sim {

DemoMarket StartDemoMarket(Date today) {
    DemoMarket demo;
    demo.simulator = std::make_unique<MarketSimulator>(GenerateSyntheticMarket(300, 1, 250, today));
    demo.simulator->Start();
    const std::string url = demo.simulator->BaseUrl();
    demo.hosts = {url, url, url};
    // The live sources as the settings order them, every host at the demo market.
    demo.hosts.sources = sources::ReadSourceSettings();
    demo.hosts.sources.PointEveryHostAt(url);
    return demo;
}

}  // namespace qelvaro::sim
