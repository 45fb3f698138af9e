// Screening runs against services that fail, and the resources that repeated runs hold.
//
// BM_ScreeningRunUnderFaults3000: 3000 stocks, first against a fault-free qelvaro-market, then
// against one where a request meets HTTP 500, a redirect, a hang of 3 s or an answer cut short,
// one in twenty each (the quote list spared), with the request time set to 2 s in the settings
// file. Each stock is judged by what its load reported: an answered stock must keep the
// fault-free run's row, a failed one must have none, and the run must report as many lost as
// failed. Reports the wall time, the lost count and the rows.
//
// BM_TwentyRuns200: twenty runs of 200 stocks (1 ms latency) in this process; threads, open
// descriptors and resident memory after each run.
//
// BM_StopWithFourHangingRequests: a run whose every history request hangs (four workers wait on
// their requests, the fifth stock for a place) is stopped as "终止" stops it; the time from the
// stop to the run's end, workers joined, beside a yardstick measured in the same run: starting
// and joining four threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/market_process.h"
#include "bench/screening_setup.h"
#include "core/settings.h"
#include "screening/screening_run.h"
#include "tests/screening/process_figures.h"

namespace {

using namespace qelvaro;
using bench::BenchSetting;
using bench::MarketArguments;
using bench::MarketProcess;
using bench::WideFilter;

std::map<std::string, std::pair<std::string, std::string>> RowsByCode(const MemTable& grid) {
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const auto& row : grid.Rows()) {
        rows[std::get<std::string>(row[0])] = {std::get<std::string>(row[1]), std::get<std::string>(row[2])};
    }
    return rows;
}

void BM_ScreeningRunUnderFaults3000(benchmark::State& state) {
    constexpr int kStocks = 3000;
    BenchSetting setting;
    MarketProcess clean_market(MarketArguments(kStocks));
    std::vector<std::string> faulty_arguments = MarketArguments(kStocks);
    for (const char* argument : {"--fail-rate", "0.05", "--redirect-rate", "0.05", "--hang-rate", "0.05", "--hang-ms",
                                 "3000", "--truncate-rate", "0.05", "--fault-seed", "3", "--quote-list-faults", "0"}) {
        faulty_arguments.emplace_back(argument);
    }
    MarketProcess faulty_market(faulty_arguments);
    // The faulty market's hosts come from the settings file, with its request time of 2 s.
    std::ofstream(setting.settings()) << "[HOSTS]\r\nQUOTE=" << faulty_market.url() << "\r\nHISTORY="
                                      << faulty_market.url() << "\r\nREALTIME=" << faulty_market.url()
                                      << "\r\nTIMEOUT=2\r\n";

    double wall = 0, clean_wall = 0;
    std::size_t listed = 0, clean_rows = 0, rows = 0, lost = 0, reported = 0, mismatches = 0, duplicates = 0;
    for (auto _ : state) {
        ScreeningRun clean_run({}, bench::RunSettings(clean_market.url()));
        auto started = std::chrono::steady_clock::now();
        clean_run.Run(WideFilter());
        clean_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto clean = RowsByCode(clean_run.Tables().grid);
        clean_rows = clean.size();

        const ServiceHosts hosts = ReadServiceHosts();
        if (hosts.timeout_seconds != 2) state.SkipWithError("TIMEOUT=2 not read from the settings file");
        // The lost count as the run's closing text says it.
        std::string closing;
        ScreeningRun::Hooks hooks;
        hooks.show_status = [&closing](const std::string& text) { closing = text; };
        ScreeningRun run(hooks, {hosts, bench::kAnalysisStart});
        started = std::chrono::steady_clock::now();
        run.Run(WideFilter());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string suffix = "只股票的数据获取失败";
        reported = closing.size() > suffix.size() && closing.ends_with(suffix)
                       ? std::stoul(closing.substr(0, closing.size() - suffix.size()))
                       : 0;

        const std::vector<std::string> failed_codes = run.FailedLoads();
        const std::set<std::string> failed(failed_codes.begin(), failed_codes.end());
        duplicates = failed_codes.size() - failed.size();
        lost = failed.size();
        const auto faulty = RowsByCode(run.Tables().grid);
        rows = faulty.size();
        listed = run.Tables().universe.RecordCount();
        mismatches = 0;
        for (const auto& row : run.Tables().universe.Rows()) {
            const std::string& code = std::get<std::string>(row[0]);
            const auto before = clean.find(code);
            const auto after = faulty.find(code);
            const bool expected_row = !failed.count(code) && before != clean.end();
            if (expected_row != (after != faulty.end()) || (expected_row && after->second != before->second)) {
                ++mismatches;
            }
        }
    }
    state.counters["stocks"] = static_cast<double>(listed);
    state.counters["clean_rows"] = static_cast<double>(clean_rows);
    state.counters["clean_wall_s"] = clean_wall;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["lost_reported"] = static_cast<double>(reported);
    state.counters["mismatches"] = static_cast<double>(mismatches);
    state.counters["wall_s"] = wall;
    if (mismatches > 0 || duplicates > 0 || lost != reported || listed != static_cast<std::size_t>(kStocks)) {
        state.SkipWithError("rows or lost count differ from the fault-free run");
    }
}
BENCHMARK(BM_ScreeningRunUnderFaults3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

using testing::MeasureProcess;
using testing::ProcessFigures;

double Megabytes(long kb) { return static_cast<double>(kb) / 1024.0; }

void BM_TwentyRuns200(benchmark::State& state) {
    BenchSetting setting;
    std::vector<std::string> arguments = MarketArguments(200);
    arguments.insert(arguments.end(), {"--latency-ms", "1"});
    MarketProcess market(arguments);
    const ProcessFigures before = MeasureProcess();
    std::vector<ProcessFigures> after;
    std::size_t rows = 0;
    for (auto _ : state) {
        ScreeningRun run({}, bench::RunSettings(market.url()));
        for (int i = 0; i < 20; ++i) {
            run.Run(WideFilter());
            // The sockets the run closed go with the next moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after.push_back(MeasureProcess());
        }
        rows = run.Tables().grid.RecordCount();
    }
    std::string rss;
    for (const auto& figures : after) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.1f", rss.empty() ? "" : " ", Megabytes(figures.rss_kb));
        rss += text;
    }
    state.SetLabel("RSS MB after each run: " + rss);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["threads_before"] = static_cast<double>(before.threads);
    state.counters["threads_run1"] = static_cast<double>(after.front().threads);
    state.counters["threads_run20"] = static_cast<double>(after.back().threads);
    state.counters["fds_before"] = static_cast<double>(before.descriptors);
    state.counters["fds_run1"] = static_cast<double>(after.front().descriptors);
    state.counters["fds_run20"] = static_cast<double>(after.back().descriptors);
    state.counters["rss_before_MB"] = Megabytes(before.rss_kb);
    state.counters["rss_run1_MB"] = Megabytes(after.front().rss_kb);
    state.counters["rss_run20_MB"] = Megabytes(after.back().rss_kb);
    state.counters["rss_growth_run1_to_20_MB"] = Megabytes(after.back().rss_kb) - Megabytes(after.front().rss_kb);
}
BENCHMARK(BM_TwentyRuns200)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Starting and joining four threads that do nothing: how quickly this machine schedules threads
// now, the yardstick of the stop below.
double FourThreadsSeconds() {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] {});
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_StopWithFourHangingRequests(benchmark::State& state) {
    BenchSetting setting;
    std::vector<std::string> arguments = MarketArguments(50);
    for (const char* argument : {"--hang-rate", "1", "--quote-list-faults", "0"}) arguments.emplace_back(argument);
    MarketProcess market(arguments);
    std::vector<double> stops;
    std::vector<double> yardsticks;
    for (auto _ : state) {
        ScreeningRun* current = nullptr;
        std::chrono::steady_clock::time_point stopped{};
        ScreeningRun::Hooks hooks;
        hooks.process_events = [&] {
            // Four requests hang and the fifth stock waits for a place: press 终止.
            if (current->Counted() == 5 && current->Controls().run_enabled) {
                stopped = std::chrono::steady_clock::now();
                current->ToggleStop();
            }
        };
        ScreeningRun run(hooks, bench::RunSettings(market.url()));
        current = &run;
        run.Run(WideFilter());
        stops.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
        yardsticks.push_back(FourThreadsSeconds());
    }
    std::sort(stops.begin(), stops.end());
    std::sort(yardsticks.begin(), yardsticks.end());
    const double stop = stops[stops.size() / 2];
    const double yardstick = yardsticks[yardsticks.size() / 2];
    state.counters["stop_to_idle_ms"] = stop * 1000;
    state.counters["stop_to_idle_ms_max"] = stops.back() * 1000;
    state.counters["four_threads_ms"] = yardstick * 1000;
    state.counters["stop_over_yardstick"] = stop / yardstick;
}
BENCHMARK(BM_StopWithFourHangingRequests)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
