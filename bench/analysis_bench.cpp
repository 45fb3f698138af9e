// Trend analysis throughput: the per-stock analysis of 3000 stocks whose histories are already in
// memory as typed bars (no network), 250 analysed bars each behind two months of earlier bars;
// the reading of the same records into bars; and, as the machine's yardstick in the same run, a
// plain exponential average over an array of doubles.
//
// Instructions per analysed bar, repeatable whatever the machine's load:
//   valgrind --tool=callgrind --toggle-collect='qelvaro::AnalyseStock*'
//       build/bin/analysis_bench --benchmark_filter=StockAnalysis --benchmark_min_time=0.001
// then the total instructions ÷ the "analysed bars" line the program prints first.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/stock_analysis.h"
#include "bench/ema_yardstick.h"
#include "core/clock.h"
#include "core/daily_bar.h"
#include "core/error.h"
#include "core/text.h"
#include "sim/market_model.h"

namespace {

using namespace qelvaro;

constexpr int kStocks = 3000;
constexpr int kAnalysedBars = 250;
constexpr int kEarlierBars = 45;  // about two months of trading days

struct Universe {
    std::vector<StringList> records;      // newest first, as the loader returns them
    std::vector<DailyHistory> histories;  // the same read into bars
    Date start;                           // the analysis start date
    std::int64_t analysed = 0;            // bars on or after it, over all stocks
    std::int64_t bars = 0;
};

// The records the loader makes of a history answer: header dropped, apostrophes removed,
// "None" read as 0, only days with 14 fields and a close other than 0.
StringList LoaderRecords(const std::string& answer) {
    StringList lines;
    SetListText(lines, ReplaceAllText(ReplaceAllText(answer, "'", ""), "None", "0"));
    StringList records;
    StringList fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SplitText(lines[i], ",", fields);
        if (fields.size() == 14 && ParseNumber(fields[3]).value_or(0) != 0) records.push_back(lines[i]);
    }
    return records;
}

// The synthetic market of the market simulator: two-decimal prices, suspended days, new listings.
const Universe& BenchUniverse() {
    static const Universe universe = [] {
        const Date today = std::chrono::year{2018} / 5 / 14;
        const sim::Market market = sim::GenerateSyntheticMarket(kStocks, 20180514, kAnalysedBars + kEarlierBars, today);
        const std::vector<sim::Field> fields = sim::ParseFieldList(
            "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP");
        Universe u;
        // The start date: the date of the 250th newest trading day of a stock with a full history.
        for (const auto& stock : market.stocks()) {
            if (stock.bars.size() >= static_cast<std::size_t>(kAnalysedBars + kEarlierBars)) {
                u.start = stock.bars[kAnalysedBars - 1].date;
                break;
            }
        }
        for (const auto& stock : market.stocks()) {
            u.records.push_back(LoaderRecords(sim::HistoryAnswer(&stock, {}, {}, fields)));
            u.histories.push_back(ReadDailyBars(u.records.back()));
            for (const DailyBar& bar : u.histories.back().bars) {
                if (bar.date >= u.start) ++u.analysed;
            }
            u.bars += u.histories.back().Count();
        }
        std::printf("%d stocks, %lld bars, %lld analysed bars\n", kStocks, static_cast<long long>(u.bars),
                    static_cast<long long>(u.analysed));
        return u;
    }();
    return universe;
}

void BM_StockAnalysis(benchmark::State& state) {
    const Universe& universe = BenchUniverse();
    StockAnalysisOptions options;
    options.start = universe.start;
    std::size_t results = 0;
    for (auto _ : state) {
        results = 0;
        for (const DailyHistory& history : universe.histories) {
            try {
                if (AnalyseStock(history, options)) ++results;
            } catch (const Error&) {
                // A failed analysis gives no result; the run goes on.
            }
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(universe.analysed) * iterations,
                                                  benchmark::Counter::kIsRate);
    state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_StockAnalysis)->Unit(benchmark::kMillisecond);

// Reading the loader's records into typed bars: once per record of a load, not per analysis.
void BM_ReadDailyBars(benchmark::State& state) {
    const Universe& universe = BenchUniverse();
    for (auto _ : state) {
        for (const StringList& records : universe.records) benchmark::DoNotOptimize(ReadDailyBars(records));
    }
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(universe.bars) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadDailyBars)->Unit(benchmark::kMillisecond);

// The yardstick: one exponential average with the same weights as EMA12 over as many doubles as
// the analysis has bars, no rounding; its rate says how fast this machine is today.
void BM_PlainEmaYardstick(benchmark::State& state) {
    const Universe& universe = BenchUniverse();
    std::vector<double> closes;
    for (const DailyHistory& history : universe.histories) {
        for (const DailyBar& bar : history.bars) closes.push_back(bar.close);
    }
    bench::RunPlainEmaYardstick(state, closes);
}
BENCHMARK(BM_PlainEmaYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
