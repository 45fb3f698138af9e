#pragma once
// The embedded demo market of `--demo`: a synthetic market served on loopback for as long as the
// program runs, and the service hosts that point at it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.h"
#include "market/hosts.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro::sim {

// A folder of the demo's own, removed with the object (the demo's bar store lives there).
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct DemoMarket {
    std::unique_ptr<MarketSimulator> simulator;
    ServiceHosts hosts;
    std::unique_ptr<ScratchFolder> store_folder;  // holds the bar store hosts.store points at
};

// Writes every stock's trading days of `market` (suspended days left out) into the bar store at
// `path` as the bars of `source`, each up to date to the market's today, and the code list with
// names and boards. Throws what BarStore throws.
void FillStore(const Market& market, const std::filesystem::path& path, const std::string& source);

// The demo market's size and draw.
inline constexpr int kDemoStocks = 1000;
inline constexpr std::uint64_t kDemoSeed = 1;
inline constexpr int kDemoDays = 250;
// The demo's stocks: spread so that the shipped default filters pass about a tenth of them and
// a default screen finds a couple of dozen stocks near a buy signal.
SyntheticShape DemoMarketShape();

// Starts the demo market (kDemoStocks stocks of DemoMarketShape, kDemoDays trading days up to
// `today`), with the settings' live source orders pointed at it (unpaced: it is the program's
// own), and a bar store of its own filled from it (in a folder under the user's cache folder,
// removed with the demo) so that what reads the store alone works offline.
// Throws what MarketSimulator::Start throws, and Error for [SOURCES] values that do not read.
DemoMarket StartDemoMarket(Date today = LocalNow().date);

}  // namespace qelvaro::sim
