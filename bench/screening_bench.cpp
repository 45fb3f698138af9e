// A full screening run of 3000 stocks that all pass the filter, against a separate
// qelvaro-market process answering every request after 20 ms. The bound is the time four
// workers need for 3000 requests of 20 ms each: 3000 × 20 ms ÷ 4 = 15 s.
//
// The yardstick, in the same run against the same process: four threads that only send the 3000
// history requests, one after the other each, over one client each (no loader, no analysis, no
// run): what this machine's loopback and scheduling cost above the bound, which no run can beat.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/market_process.h"
#include "bench/screening_setup.h"
#include "market/history.h"
#include "market/http.h"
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

// Four threads sending the history requests of `codes` back to back; the wall time in seconds.
double BareRequestsSeconds(const std::string& url, const std::vector<std::string>& codes) {
    const ServiceHosts hosts = LegacyServiceHosts(url);
    std::atomic<std::size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            HttpClient client;
            for (std::size_t i = next++; i < codes.size(); i = next++) {
                try {
                    client.GetText(PriceHistoryUrl(hosts, codes[i], "20171102", "20180512"));
                } catch (const std::exception&) {
                    // Counted in the time like any answer.
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_ScreeningRun3000(benchmark::State& state) {
    const BenchSetting setting;
    std::vector<std::string> arguments = MarketArguments(kStocks);
    arguments.insert(arguments.end(), {"--latency-ms", std::to_string(kLatencyMs)});
    MarketProcess market(arguments);
    const FilterTexts wide = WideFilter();

    std::size_t rows = 0, listed = 0;
    double cpu = 0;
    double wall = 0;
    double floor = 0;
    for (auto _ : state) {
        ScreeningRun run({}, bench::RunSettings(market.url()));
        const double cpu_before = CpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        run.Run(wide);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu = CpuSeconds() - cpu_before;
        rows = run.Tables().grid.RecordCount();
        listed = run.Tables().universe.RecordCount();
        std::vector<std::string> codes;
        for (const TableRow& row : run.Tables().universe.Rows()) codes.push_back(std::get<std::string>(row[0]));
        floor = BareRequestsSeconds(market.url(), codes);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["stocks"] = static_cast<double>(listed);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cpu_ms_per_stock"] = cpu * 1000.0 / static_cast<double>(listed ? listed : 1);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double bound = kStocks * kLatencyMs / 4 / 1000.0;
    state.counters["wall_over_bound"] = wall / bound;
    state.counters["bare_requests_over_bound"] = floor / bound;
    state.counters["wall_over_bare_requests"] = wall / floor;
}
BENCHMARK(BM_ScreeningRun3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
