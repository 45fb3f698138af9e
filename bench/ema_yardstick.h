#pragma once
// The machine's yardstick beside a benchmark's own figures: one exponential average with the same
// weights as EMA12 over an array of doubles, no rounding; its rate says how fast this machine is
// today.
#include <vector>

#include <benchmark/benchmark.h>

namespace qelvaro::bench {

inline void RunPlainEmaYardstick(benchmark::State& state, const std::vector<double>& closes) {
    for (auto _ : state) {
        double e = closes.front();
        for (const double close : closes) e = (2 * close + 11 * e) / 13;
        benchmark::DoNotOptimize(e);
    }
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(closes.size()) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

}  // namespace qelvaro::bench
