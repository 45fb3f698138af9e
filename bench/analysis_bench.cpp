// Trend analysis throughput: the screening analysis of 3000 stocks whose histories are already
// in memory (no network), 250 analysed bars each behind two months of earlier records.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/screening_analysis.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/memtable.h"
#include "core/run_state.h"
#include "core/text.h"
#include "sim/market_model.h"

namespace {

using namespace qelvaro;

constexpr int kStocks = 3000;
constexpr int kAnalysedBars = 250;
constexpr int kEarlierBars = 45;  // about two months of trading days

struct StockHistory {
    std::string code;
    std::string name;
    StringList records;  // newest first, as the loader returns them
};

struct Universe {
    std::vector<StockHistory> stocks;
    Date start;               // the analysis start date
    std::int64_t analysed = 0;  // bars on or after it, over all stocks
    std::int64_t records = 0;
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
            StockHistory history{stock.code, stock.name, LoaderRecords(sim::HistoryAnswer(&stock, {}, {}, fields))};
            for (const auto& record : history.records) {
                if (ParseDate(record.substr(0, record.find(','))).value_or(Date{}) >= u.start) ++u.analysed;
            }
            u.records += static_cast<std::int64_t>(history.records.size());
            u.stocks.push_back(std::move(history));
        }
        return u;
    }();
    return universe;
}

void BM_ScreeningAnalysis(benchmark::State& state) {
    const Universe& universe = BenchUniverse();
    MemDatabase database;
    MemTable table(database, "CDSXGTEMP", ResultTableFields());
    BuyDistanceMin = 1;
    BuyDistanceMax = 5;
    std::size_t rows = 0;
    for (auto _ : state) {
        table.Recreate();
        for (const auto& stock : universe.stocks) {
            RaiseRunningWorkers();
            try {
                AnalyseStockForScreening(stock.records, stock.code, stock.name, table, universe.start, "akdaily", "CLOSE");
            } catch (const Error&) {
                // A failed analysis writes no row; the run goes on.
            }
        }
        rows = table.RecordCount();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bars"] = benchmark::Counter(static_cast<double>(universe.analysed) * iterations,
                                                benchmark::Counter::kIsRate);
    state.counters["records"] = benchmark::Counter(static_cast<double>(universe.records) * iterations,
                                                   benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScreeningAnalysis)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
