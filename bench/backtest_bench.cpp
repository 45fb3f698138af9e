// The market-wide back-test over a bar store of synthetic stocks (default 5500 stocks × 10 years
// of trading days; QELVARO_BACKTEST_STOCKS and QELVARO_BACKTEST_DAYS change that), on one core:
//   BM_Backtest           the whole back-test as `qelvaro-cli backtest` runs it (store read,
//                         history records, analysis, summary and portfolio): total time, bars/s
//   BM_BacktestPhases     the same stocks with the store read and the analysis timed apart:
//                         bars/s of the analysis alone, per wall and per CPU second
//   BM_PlainEmaYardstick  a plain exponential average over as many doubles as the back-test
//                         analyses, in the same run: how fast this machine is today
// The store is filled once per run in a scratch folder (its time is printed, not measured).
//   build/bin/backtest_bench
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ema_yardstick.h"
#include "core/error.h"
#include "screening/backtest.h"
#include "sim/demo_market.h"
#include "sim/market_model.h"
#include "test_files.h"

namespace {

using namespace qelvaro;

constexpr int kChunk = 250;  // stocks generated at a time, to keep the memory small

int EnvOr(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

struct BenchStore {
    testing::ScratchFolder folder;
    std::filesystem::path path;
    backtest::Options options;
    long long analysed = 0;  // bars on or after the start, over all stocks
};

// Synthetic stocks written chunk by chunk, each chunk's codes renumbered so that they stay apart
// (the board's leading digit kept).
BenchStore& Store() {
    static BenchStore* store = [] {
        auto* s = new BenchStore;
        const int stocks = EnvOr("QELVARO_BACKTEST_STOCKS", 5500);
        const int days = EnvOr("QELVARO_BACKTEST_DAYS", 2500);
        const Date today = std::chrono::year{2024} / 12 / 31;
        s->path = s->folder.path() / "bars.sqlite";
        const auto began = std::chrono::steady_clock::now();
        int numbered = 0;
        for (int first = 0; first < stocks; first += kChunk) {
            const int count = std::min(kChunk, stocks - first);
            const sim::Market chunk = sim::GenerateSyntheticMarket(count, 1000 + static_cast<unsigned>(first), days, today);
            sim::Market renumbered(today);
            for (sim::Stock stock : chunk.stocks()) {
                const int number = stock.code.front() == '6' ? 600000 : stock.code.front() == '3' ? 300000 : 0;
                stock.code = std::to_string(number + ++numbered);
                stock.code.insert(0, 6 - stock.code.size(), '0');
                s->options.codes.push_back(stock.code);
                renumbered.AddStock(std::move(stock));
            }
            sim::FillStore(renumbered, s->path, "tencent");
        }
        s->options.start = Date(std::chrono::sys_days(today) - std::chrono::days(days * 7 / 5 - 60));
        s->options.end = today;
        s->options.sources = {"tencent"};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("store: %d stocks x %d days filled in %.1f s, %ju bytes\n", stocks, days, seconds,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(s->path)));
        return s;
    }();
    return *store;
}

void BM_Backtest(benchmark::State& state) {
    BenchStore& s = Store();
    store::BarStore bars(s.path);
    backtest::Result result;
    for (auto _ : state) result = backtest::RunBacktest(bars, s.options);
    s.analysed = result.summary.bars;
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(result.summary.bars) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["stocks"] = result.summary.stocks;
    state.counters["failed"] = result.summary.failed;
    state.counters["trades"] = result.summary.trades;
    state.counters["bars"] = static_cast<double>(result.summary.bars);
}
BENCHMARK(BM_Backtest)->Unit(benchmark::kSecond)->Iterations(1);

// This thread's CPU seconds: on a shared machine the phases' own work, whatever else runs.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The store read (straight into bars) against the analysis, timed apart: wall time and this
// thread's CPU time (the yardstick's rate is per CPU second as well).
void BM_BacktestPhases(benchmark::State& state) {
    BenchStore& s = Store();
    store::BarStore bars(s.path);
    double read_seconds = 0, analysis_seconds = 0, read_cpu = 0, analysis_cpu = 0;
    long long analysed = 0;
    for (auto _ : state) {
        for (const std::string& code : s.options.codes) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ThreadCpuSeconds();
            const auto held = backtest::ReadStoredHistory(bars, code, s.options.sources, s.options.end);
            const auto t1 = std::chrono::steady_clock::now();
            const double c1 = ThreadCpuSeconds();
            if (!held) continue;
            try {
                benchmark::DoNotOptimize(backtest::StockTrades(held->history, s.options.start, code, held->name));
            } catch (const Error&) {
            }
            analysis_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
            analysis_cpu += ThreadCpuSeconds() - c1;
            read_seconds += std::chrono::duration<double>(t1 - t0).count();
            read_cpu += c1 - c0;
            for (const DailyBar& bar : held->history.bars) analysed += bar.date >= s.options.start ? 1 : 0;
        }
    }
    state.counters["analysis bars/s"] = static_cast<double>(analysed) / analysis_seconds;
    state.counters["analysis bars/cpu s"] = static_cast<double>(analysed) / analysis_cpu;
    state.counters["analysis s"] = analysis_seconds;
    state.counters["analysis cpu s"] = analysis_cpu;
    state.counters["read s"] = read_seconds;
    state.counters["read cpu s"] = read_cpu;
}
BENCHMARK(BM_BacktestPhases)->Unit(benchmark::kSecond)->Iterations(1);

// As bench/analysis_bench.cpp: one exponential average with EMA12's weights over as many doubles
// as the back-test analyses.
void BM_PlainEmaYardstick(benchmark::State& state) {
    BenchStore& s = Store();
    const long long n = s.analysed > 0 ? s.analysed : 1000000;
    std::vector<double> closes(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < closes.size(); ++i) closes[i] = 10 + static_cast<double>(i % 997) / 100;
    bench::RunPlainEmaYardstick(state, closes);
}
BENCHMARK(BM_PlainEmaYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
