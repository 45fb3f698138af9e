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
// descriptors and resident memory once each run's workers have ended.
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
#include "tests/screening/process_figures.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "screening/screening_run.h"
#include "screening/worker.h"

namespace {

using namespace qelvaro;
using bench::BenchSetting;
using bench::MarketArguments;
using bench::MarketProcess;
using bench::WideFilter;

void WaitForWorkers() {
    while (DAYXGThread::LiveCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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

    std::mutex mutex;
    std::vector<std::string> failed_codes;
    SetFailedLoadSink([&](const std::string& code) {
        std::lock_guard lock(mutex);
        failed_codes.push_back(code);
    });

    double wall = 0, clean_wall = 0;
    std::size_t listed = 0, clean_rows = 0, rows = 0, lost = 0, reported = 0, mismatches = 0, duplicates = 0;
    for (auto _ : state) {
        auto tables = MakeScreeningTables();
        ScreeningRun run(tables, {});

        SetCurrentServiceHosts({clean_market.url(), clean_market.url(), clean_market.url()});
        auto started = std::chrono::steady_clock::now();
        run.Button16Click(WideFilter());
        clean_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        WaitForWorkers();
        const auto clean = RowsByCode(tables->grid);
        clean_rows = clean.size();
        {
            std::lock_guard lock(mutex);
            failed_codes.clear();
        }

        const ServiceHosts hosts = ReadServiceHosts();
        if (hosts.timeout_seconds != 2) state.SkipWithError("TIMEOUT=2 not read from the settings file");
        SetCurrentServiceHosts(hosts);
        started = std::chrono::steady_clock::now();
        run.Button16Click(WideFilter());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        reported = static_cast<std::size_t>(FailedStockLoads.load());
        WaitForWorkers();

        std::lock_guard lock(mutex);
        const std::set<std::string> failed(failed_codes.begin(), failed_codes.end());
        duplicates = failed_codes.size() - failed.size();
        lost = failed.size();
        const auto faulty = RowsByCode(tables->grid);
        rows = faulty.size();
        listed = tables->universe.RecordCount();
        mismatches = 0;
        for (const auto& row : tables->universe.Rows()) {
            const std::string& code = std::get<std::string>(row[0]);
            const auto before = clean.find(code);
            const auto after = faulty.find(code);
            const bool expected_row = !failed.count(code) && before != clean.end();
            if (expected_row != (after != faulty.end()) || (expected_row && after->second != before->second)) {
                ++mismatches;
            }
        }
    }
    SetFailedLoadSink({});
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
    SetCurrentServiceHosts({market.url(), market.url(), market.url()});
    const ProcessFigures before = MeasureProcess();
    std::vector<ProcessFigures> after;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto tables = MakeScreeningTables();
        ScreeningRun run(tables, {});
        for (int i = 0; i < 20; ++i) {
            run.Button16Click(WideFilter());
            WaitForWorkers();
            // Workers delete themselves just before their threads end.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after.push_back(MeasureProcess());
        }
        rows = tables->grid.RecordCount();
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

}  // namespace

BENCHMARK_MAIN();
