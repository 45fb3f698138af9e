// A full screening run of 3000 stocks that all pass the filter, against a separate
// qelvaro-market process answering every request after 20 ms. The bound is the time four
// workers need for 3000 requests of 20 ms each: 3000 × 20 ms ÷ 4 = 15 s.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/market_process.h"
#include "app/clock.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "screening/screening_run.h"

namespace {

using namespace qelvaro;

constexpr int kStocks = 3000;
constexpr int kLatencyMs = 20;

using bench::CpuSeconds;
using bench::MarketProcess;

void BM_ScreeningRun3000(benchmark::State& state) {
    MarketProcess market({"--stocks", std::to_string(kStocks), "--seed", "7", "--days", "250", "--today",
                          "2018-05-12", "--latency-ms", std::to_string(kLatencyMs)});
    SetCurrentServiceHosts({market.url(), market.url(), market.url()});
    // A Saturday: one history request per stock and no real-time quote.
    SetLocalNowForTesting(LocalDateTime{std::chrono::year{2018} / 5 / 12, 10 * 3600});
    AnalysisStartDate = std::chrono::year{2018} / 1 / 2;
    const std::string settings = "/tmp/qelvaro-bench-" + std::to_string(getpid()) + ".ini";
    SetSettingsPath(settings);
    FilterTexts wide;
    wide.JGA = wide.ZFA = wide.SZA = wide.LB = wide.HS = "-1000000";
    wide.JGB = wide.ZFB = wide.SZB = "1000000";
    wide.MDA = "-100000";
    wide.MDB = "100000";

    std::size_t rows = 0, listed = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        auto tables = MakeScreeningTables();
        ScreeningRun run(tables, {});
        const double cpu_before = CpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        run.Button16Click(wide);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu = CpuSeconds() - cpu_before;
        rows = tables->grid.RecordCount();
        listed = tables->universe.RecordCount();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["stocks"] = static_cast<double>(listed);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cpu_ms_per_stock"] = cpu * 1000.0 / static_cast<double>(listed ? listed : 1);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["wall_over_bound"] = wall / (kStocks * kLatencyMs / 4 / 1000.0);
    std::remove(settings.c_str());
    SetLocalNowForTesting(std::nullopt);
}
BENCHMARK(BM_ScreeningRun3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
