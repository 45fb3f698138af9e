#include "sim/demo_market.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/user_folders.h"
#include "market/store/bar_store.h"
#include "sim/market_model.h"

namespace qelvaro::sim {
ScratchFolder::ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void FillStore(const Market& market, const std::filesystem::path& path, const std::string& source) {
    store::BarStore bars(path);
    std::vector<store::StoredCode> codes;
    for (const Stock& stock : market.stocks()) {
        codes.push_back({stock.code, stock.name, store::BoardOfCode(stock.code)});
        store::StoredSeries series;
        series.name = stock.name;
        for (auto bar = stock.bars.rbegin(); bar != stock.bars.rend(); ++bar) {
            if (bar->suspended()) continue;
            const auto close = bar->number(Field::kClose);
            const auto open = bar->number(Field::kOpen);
            const auto high = bar->number(Field::kHigh);
            const auto low = bar->number(Field::kLow);
            if (!close || !open || !high || !low) continue;
            if (series.rows.empty()) series.previous_close = bar->number(Field::kPrevClose);
            sources::DailyRow row;
            row.date = bar->date;
            row.open = *open;
            row.close = *close;
            row.high = *high;
            row.low = *low;
            row.volume = bar->number(Field::kVolume).value_or(0);
            row.amount = bar->number(Field::kAmount);
            row.turnover_percent = bar->number(Field::kTurnover);
            const auto float_value = bar->number(Field::kMarketValue);
            if (!row.turnover_percent && float_value && *float_value > 0) {
                // A day the service wrote without turnover: volume over the float shares of that day.
                row.turnover_percent = std::round(row.volume * *close / *float_value * 10000) / 100;
            }
            row.change_percent = bar->number(Field::kChangePercent);
            series.rows.push_back(row);
        }
        if (series.rows.empty()) continue;
        series.covered_from = series.rows.front().date;
        series.up_to = market.today();
        series.updated_on = market.today();
        bars.Write(stock.code, source, series, true);
    }
    bars.WriteCodes(codes);
}

SyntheticShape DemoMarketShape() {
    SyntheticShape shape;
    // Smaller and busier companies than the generator's default, so that the shipped filters
    // (turnover from 3%, float value up to 100亿) let about a tenth of the market through.
    shape.float_shares_log10_low = 7.0;
    shape.float_shares_log10_high = 9.0;
    shape.turnover_low = 1.0;
    shape.turnover_high = 6.0;
    return shape;
}

DemoMarket StartDemoMarket(Date today) {
    DemoMarket demo;
    demo.simulator = std::make_unique<MarketSimulator>(
        GenerateSyntheticMarket(kDemoStocks, kDemoSeed, kDemoDays, today, DemoMarketShape()));
    demo.simulator->Start();
    const std::string url = demo.simulator->BaseUrl();
    demo.hosts = {url, url, url};
    // The live sources as the settings order them, every host at the demo market.
    demo.hosts.sources = sources::ReadSourceSettings();
    demo.hosts.sources.PointEveryHostAt(url);
    // The demo market is the program's own: its hosts are asked without the pauses real ones need.
    for (auto& politeness : demo.hosts.sources.politeness) politeness = {4, 0, 0, 0};
    // The demo's bars in a store of its own, never the user's.
    const auto& order = demo.hosts.sources.history;
    const auto source = std::find_if(order.begin(), order.end(), [](const std::string& s) { return s != "legacy"; });
    if (source != order.end() && !demo.hosts.sources.legacy_only) {
        demo.store_folder = std::make_unique<ScratchFolder>(UserCacheFolder() / ("demo-store-" + std::to_string(getpid())));
        const std::filesystem::path path = demo.store_folder->path() / "bars.sqlite";
        FillStore(demo.simulator->market(), path, *source);
        demo.hosts.store.enabled = true;
        demo.hosts.store.path = path;
    }
    return demo;
}

}  // namespace qelvaro::sim
