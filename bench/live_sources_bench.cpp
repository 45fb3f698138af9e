// A full-market screen over the live sources, as a fresh user runs it: the default source orders,
// the default politeness of every host, the default filter and analysis start, against a separate
// qelvaro-market process of 5500 stocks answering after 60 ms at the sources' real paths.
//
// Cold: the user's data folder is empty, so the code list comes from Eastmoney's list first.
// Warm: the code list kept by the cold run serves, and only the quotes and histories are asked.
//
// The requests come from the simulator's own counts (GET /_sim/requests), read when the universe
// is loaded (the status line's "获取记录数=") and after the run: the universe part (code list and
// quote batches) and the history part apart. The politeness floor is what the hosts' rates and
// pauses alone cost for those requests, part after part:
//   Σ over the hosts a part asks  requests ÷ rate + pauses × pause_seconds
// with a pause between every pause_every requests; wall ÷ floor shows what the run adds to it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench/market_process.h"
#include "bench/screening_setup.h"
#include "bench/sim_counts.h"
#include "screening/screening_run.h"

namespace {

using namespace qelvaro;
using sources::Host;

constexpr int kStocks = 5500;
constexpr int kLatencyMs = 60;

using bench::Counts;
using bench::ReadCounts;

Counts Less(Counts after, const Counts& before) {
    for (auto& [family, count] : after) {
        if (const auto at = before.find(family); at != before.end()) count -= at->second;
    }
    return after;
}

// The families of the universe part, and of the history part, with their hosts.
const std::vector<std::pair<std::string, Host>> kUniverseFamilies = {
    {"eastmoney_list", Host::kEastmoneyList}, {"sina_list", Host::kSinaList},
    {"tencent_qt", Host::kTencentQuote},      {"sina_hq", Host::kSinaQuote}};
const std::vector<std::pair<std::string, Host>> kHistoryFamilies = {
    {"tencent_kline", Host::kTencentKline}, {"eastmoney_kline", Host::kEastmoneyKline},
    {"sina_kline", Host::kSinaKline},       {"legacy", Host::kLegacy}};

// What the hosts' politeness alone costs for `counts` of `families`, in seconds.
double PolitenessFloor(const Counts& counts, const std::vector<std::pair<std::string, Host>>& families,
                       const sources::SourceSettings& settings) {
    double seconds = 0;
    for (const auto& [family, host] : families) {
        const double requests = counts.contains(family) ? counts.at(family) : 0;
        const sources::Politeness& polite = settings.PolitenessOf(host);
        if (requests <= 0 || polite.per_second <= 0) continue;
        seconds += requests / polite.per_second;
        if (polite.pause_every > 0) {
            seconds += static_cast<double>((static_cast<long>(requests) - 1) / polite.pause_every) * polite.pause_seconds;
        }
    }
    return seconds;
}

double Sum(const Counts& counts, const std::vector<std::pair<std::string, Host>>& families) {
    double sum = 0;
    for (const auto& [family, host] : families) sum += counts.contains(family) ? counts.at(family) : 0;
    return sum;
}

// The market process, the clock and settings, and the user's data folder, shared by the cold and
// the warm run (the warm one needs the code list the cold one kept).
struct Stage {
    Stage() : market(bench::MarketArguments(kStocks, kLatencyMs)) {
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
    bench::BenchSetting setting;
    qelvaro::testing::ScratchFolder data;
    bench::MarketProcess market;
    bool cold_done = false;

    static Stage& Get() {
        static Stage stage;
        return stage;
    }
};

// One screening run with the user's defaults; its figures as the benchmark's counters.
void ScreenOnce(benchmark::State& state, Stage& stage) {
    const std::string& url = stage.market.url();
    ScreeningRun::Settings settings{{url, url, url}, AnalysisStartDateFromSettings()};
    settings.hosts.sources.PointEveryHostAt(url);
    const sources::SourceSettings& sources = settings.hosts.sources;

    Counts at_start, at_universe, at_end;
    auto started = std::chrono::steady_clock::now();
    auto universe_loaded = started;
    bool loaded = false;
    ScreeningRun::Hooks hooks;
    std::string last_error;
    hooks.report_error = [&](const std::string& message) { last_error = message; };
    hooks.show_status = [&](const std::string& text) {
        if (!loaded && text.starts_with("获取记录数=")) {
            universe_loaded = std::chrono::steady_clock::now();
            at_universe = ReadCounts(url);
            loaded = true;
        }
    };
    const FilterTexts filter;  // the defaults of a fresh user
    std::size_t passed = 0, listed = 0, rows = 0;
    for (auto _ : state) {
        ScreeningRun run(hooks, settings);
        at_start = ReadCounts(url);
        started = std::chrono::steady_clock::now();
        run.Run(filter);
        const auto ended = std::chrono::steady_clock::now();
        at_end = ReadCounts(url);
        if (!loaded) {
            state.SkipWithError(("no universe: " + last_error).c_str());
            return;
        }
        passed = run.Tables().universe.RecordCount();
        run.Tables().universe.SetFiltered(false);
        listed = run.Tables().universe.RecordCount();
        rows = run.Tables().grid.RecordCount();
        const Counts universe = Less(at_universe, at_start);
        const Counts history = Less(at_end, at_universe);
        const double universe_wall = std::chrono::duration<double>(universe_loaded - started).count();
        const double history_wall = std::chrono::duration<double>(ended - universe_loaded).count();
        const double universe_floor = PolitenessFloor(universe, kUniverseFamilies, sources);
        const double history_floor = PolitenessFloor(history, kHistoryFamilies, sources);
        for (const auto& [family, count] : universe) {
            if (count > 0) state.counters["u_" + family] = count;
        }
        for (const auto& [family, count] : history) {
            if (count > 0) state.counters["h_" + family] = count;
        }
        state.counters["universe_requests"] = Sum(universe, kUniverseFamilies) + Sum(universe, kHistoryFamilies);
        state.counters["history_requests"] = Sum(history, kHistoryFamilies);
        // Quotes asked stock by stock once the universe's quotes are in: none should be.
        state.counters["per_stock_today_quotes"] = Sum(history, kUniverseFamilies);
        state.counters["listed"] = static_cast<double>(listed);
        state.counters["analysed"] = static_cast<double>(passed);
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["history_per_analysed"] = Sum(history, kHistoryFamilies) / static_cast<double>(passed ? passed : 1);
        state.counters["universe_s"] = universe_wall;
        state.counters["universe_floor_s"] = universe_floor;
        state.counters["history_s"] = history_wall;
        state.counters["history_floor_s"] = history_floor;
        state.counters["wall_s"] = universe_wall + history_wall;
        state.counters["floor_s"] = universe_floor + history_floor;
        state.counters["wall_over_floor"] = (universe_wall + history_wall) / (universe_floor + history_floor);
        state.counters["failed_loads"] = static_cast<double>(run.FailedLoads().size());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LiveSourcesCold(benchmark::State& state) {
    Stage& stage = Stage::Get();
    ScreenOnce(state, stage);
    stage.cold_done = true;
}
BENCHMARK(BM_LiveSourcesCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_LiveSourcesWarm(benchmark::State& state) {
    Stage& stage = Stage::Get();
    if (!stage.cold_done) {
        state.SkipWithError("the warm run needs the cold run's code list: run both");
        return;
    }
    ScreenOnce(state, stage);
}
BENCHMARK(BM_LiveSourcesWarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
