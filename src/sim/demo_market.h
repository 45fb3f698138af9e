#pragma once
// The embedded demo market of `--demo`: a synthetic market served on loopback for as long as the
// program runs, and the service hosts that point at it.
#include <memory>

#include "core/clock.h"
#include "market/hosts.h"
#include "sim/simulator.h"

namespace qelvaro::sim {

struct DemoMarket {
    std::unique_ptr<MarketSimulator> simulator;
    ServiceHosts hosts;
};

// Starts the demo market (300 stocks, 250 trading days up to `today`), with the settings' live
// source orders pointed at it. Throws what MarketSimulator::Start throws, and Error for
// [SOURCES] values that do not read.
DemoMarket StartDemoMarket(Date today = LocalNow().date);

}  // namespace qelvaro::sim
