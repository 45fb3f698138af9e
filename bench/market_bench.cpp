// Market-data utilities: rounding, text cleaning, and one stock's history over loopback.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "core/round.h"
#include "core/text.h"
#include "market/history.h"
#include "reference_round.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace {

using namespace qelvaro;

// Prices, volumes and ratios as the market has them, with many two- and three-decimal halves.
const std::vector<double>& MarketValues() {
    // Built once on first use; the fixed seed 7 gives the same values on every run, so rates
    // compare between runs.
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> price(0.01, 10000.0), volume(0.0, 1e12), ratio(-100.0, 100.0);
        std::uniform_int_distribution<long> cents(1, 1'000'000);
        // 1 << 16 = 65536 values, a power of two, so the benchmarks below can wrap their index
        // with a mask instead of a division.
        std::vector<double> v(1 << 16);
        for (std::size_t i = 0; i < v.size(); ++i) {
            switch (i % 4) {
                case 0: v[i] = price(rng); break;
                case 1: v[i] = volume(rng); break;
                case 2: v[i] = ratio(rng); break;
                // Whole thousandths, such as 1.235, put a 5 in the third decimal one time in ten,
                // so rounding to two decimals meets exact-looking halves.
                case 3: v[i] = static_cast<double>(cents(rng)) / 1000.0; break;
            }
        }
        return v;
    }();
    return values;
}

void BM_RoundDecimals(benchmark::State& state) {
    const auto& values = MarketValues();
    std::size_t i = 0;
    for (auto _ : state) {
        // i & 65535 wraps the running index over the values, e.g. i = 65536 reads values[0] again.
        benchmark::DoNotOptimize(RoundDecimals(2, values[i++ & (values.size() - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundDecimals);

void BM_RoundDecimalsReference(benchmark::State& state) {
    const auto& values = MarketValues();
    std::size_t i = 0;
    for (auto _ : state) {
        // The same values and index pattern as above, so the two rates compare the rounding
        // functions alone.
        benchmark::DoNotOptimize(testing::ReferenceRound(2, values[i++ & (values.size() - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundDecimalsReference);

const sim::Market& BenchMarket() {
    static const sim::Market market =
        sim::GenerateSyntheticMarket(3000, 42, 250, std::chrono::year{2018} / 5 / 11);
    return market;
}

// The quote list's cleaning passes over a whole 3000-line answer.
void BM_ReplaceAllText_QuoteList3000(benchmark::State& state) {
    // The answer is built once outside the timed loop, so only the three cleaning passes are
    // measured.
    const std::string answer = BenchMarket().QuoteListAnswer(3000);
    for (auto _ : state) {
        std::string text = ReplaceAllText(answer, "'", "");
        text = ReplaceAllText(text, "[", "");
        text = ReplaceAllText(text, "],", "");
        benchmark::DoNotOptimize(text.data());
    }
    // Bytes are counted as three full passes over the answer, though the later passes see text
    // already shortened.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size() * 3));
}
BENCHMARK(BM_ReplaceAllText_QuoteList3000);

// One stock's 250-day history and today's quote over loopback, as an analysis worker loads it.
void BM_LoadPriceHistory(benchmark::State& state) {
    // Pins local time at 14 × 3600 seconds past midnight (14:00), so every load sees the same
    // "today"; cleared after the loop so later benchmarks see the real clock.
    SetLocalNowForTesting(LocalDateTime{std::chrono::year{2018} / 5 / 11, 14 * 3600});
    sim::MarketSimulator simulator(BenchMarket());
    simulator.Start();
    const ServiceHosts hosts{simulator.BaseUrl(), simulator.BaseUrl(), simulator.BaseUrl()};
    const auto& stocks = BenchMarket().stocks();
    std::size_t i = 0;
    std::size_t records = 0;
    StringList list;
    for (auto _ : state) {
        // Stocks are taken in turn modulo their count; the list is reused between loads.
        LoadPriceHistory(hosts, stocks[i++ % stocks.size()].code, "20170101", "20180511", list);
        records += list.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["records/load"] = static_cast<double>(records) / static_cast<double>(state.iterations());
    SetLocalNowForTesting(std::nullopt);
}
BENCHMARK(BM_LoadPriceHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
