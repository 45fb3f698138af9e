// A full screening run of 3000 stocks that all pass the filter, against a separate
// qelvaro-market process answering every request after 20 ms. The bound is the time four
// workers need for 3000 requests of 20 ms each: 3000 × 20 ms ÷ 4 = 15 s.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench/market_process.h"
#include "bench/screening_setup.h"
#include "screening/screening_run.h"

namespace {

using namespace qelvaro;

constexpr int kStocks = 3000;
constexpr int kLatencyMs = 20;

using bench::BenchSetting;
using bench::CpuSeconds;
using bench::MarketArguments;
using bench::MarketProcess;
using bench::WideFilter;

void BM_ScreeningRun3000(benchmark::State& state) {
    const BenchSetting setting;
    std::vector<std::string> arguments = MarketArguments(kStocks);
    arguments.insert(arguments.end(), {"--latency-ms", std::to_string(kLatencyMs)});
    MarketProcess market(arguments);
    const FilterTexts wide = WideFilter();

    std::size_t rows = 0, listed = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        ScreeningRun run({}, bench::RunSettings(market.url()));
        const double cpu_before = CpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        run.Run(wide);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu = CpuSeconds() - cpu_before;
        rows = run.Tables().grid.RecordCount();
        listed = run.Tables().universe.RecordCount();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["stocks"] = static_cast<double>(listed);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cpu_ms_per_stock"] = cpu * 1000.0 / static_cast<double>(listed ? listed : 1);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["wall_over_bound"] = wall / (kStocks * kLatencyMs / 4 / 1000.0);
}
BENCHMARK(BM_ScreeningRun3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
