#include "analysis/screening_analysis.h"

#include <mutex>

#include "core/numbers.h"
#include "analysis/signals.h"
#include "analysis/trend.h"
#include "core/error.h"
#include "core/run_state.h"
#include "market/history.h"

namespace qelvaro {
namespace {

constexpr std::size_t kLeastFields = 10;
constexpr int kScreeningDifDecimals = 3;

// Lowers RunningWorkers when the analysis ends, whichever way it ends.
class WorkerRelease {
public:
    WorkerRelease() = default;
    ~WorkerRelease() { LowerRunningWorkers(); }
    WorkerRelease(const WorkerRelease&) = delete;
    WorkerRelease& operator=(const WorkerRelease&) = delete;
};

// Asks for the next record's text ahead of its turn: a long history is far from the cache.
void PrefetchRecord(const std::string& record) {
#if defined(__GNUC__)
    for (std::size_t offset = 0; offset < record.size(); offset += 64) __builtin_prefetch(record.data() + offset);
#else
    (void)record;
#endif
}

void WriteResultRow(MemTable& table, const std::string& code, const std::string& name, const std::string& unit,
                    const BarAnalysisState& state) {
    const std::string strategy = StrategyText(unit, state);
    std::lock_guard lock(ResultTableLock);
    table.Append();
    table.SetField(0, code);
    table.SetField(1, name);
    table.SetField(2, strategy);
    table.Post();
}

}  // namespace

std::string StrategyText(std::string_view unit, const BarAnalysisState& state) {
    const BarValues& bar = state.bar;
    AdviceInputs advice;
    advice.index = false;
    advice.unit_word = unit;
    advice.phase = bar.phase;
    advice.phase_run = bar.phase_run;
    advice.open = bar.open;
    advice.previous_close = state.previous.close;
    advice.close = bar.close;
    advice.volume = bar.volume;
    advice.previous_volume = state.previous.volume;
    advice.ma5 = bar.ma5;
    advice.ma10 = bar.ma10;
    advice.ma30 = bar.ma30;
    advice.rdif = bar.rdif;
    advice.sdif = bar.sdif;
    advice.rdea = bar.rdea;
    advice.x = bar.x;
    return TradeLogText(unit, bar.distance, state.entry_price, bar.close) + AdviceText(advice);
}

std::vector<FieldDef> ResultTableFields() {
    return {
        {"代码", FieldType::Text, 20},
        {"名称", FieldType::Text, 20},
        {"策略分析", FieldType::Text, 200},
    };
}

bool AnalyseStockForScreening(const std::string& code, const std::string& name, MemTable& table, Date start,
                              std::string_view period_kind, std::string_view price_field,
                              const AnalysedBarObserver& observer) {
    StringList history;
    bool loaded = true;
    try {
        LoadPriceHistory(CurrentServiceHosts(), code, FormatCompactDate(AddMonths(start, -2)),
                         FormatCompactDate(LocalNow().date), history, loaded);
        // Counted before the place is released, so that a run that sees its last worker end sees the count.
        if (!loaded) NoteFailedStockLoad(code);
    } catch (...) {
        LowerRunningWorkers();
        throw;
    }
    if (!loaded) {
        LowerRunningWorkers();
        return false;
    }
    AnalyseStockForScreening(history, code, name, table, start, period_kind, price_field, observer);
    return true;
}

void AnalyseStockForScreening(const StringList& history, const std::string& code, const std::string& name,
                              MemTable& table, Date start, std::string_view period_kind, std::string_view price_field,
                              const AnalysedBarObserver& observer) {
    const WorkerRelease release;
    const std::string unit = UnitWord(period_kind);
    const int n = static_cast<int>(history.size());
    BarSeries bars(history);
    BarAnalysisState state;
    state.dif_list.reserve(history.size());
    state.dif_thousandths.reserve(history.size());
    RecordFields fields;
    int k = 0;
    for (int p = n - 1; p >= 0; --p) {
        if (p > 0) PrefetchRecord(history[static_cast<std::size_t>(p) - 1]);
        ++k;
        ShowProgressPercent(ProgressPercent(k, n));
        const std::string& record = history[static_cast<std::size_t>(p)];
        if (record.empty()) continue;
        // The records' own date form is read once, from the record itself: one dated before the
        // start is passed over without cutting it into fields.
        Date date;
        const bool plain_date = record.size() > 10 && record[10] == ',' &&
                                ReadPlainRecordDate(std::string_view(record).substr(0, 10), date);
        if (plain_date && date < start) continue;
        SplitRecord(record, fields);
        if (fields.size() < kLeastFields || (!plain_date && ReadRecordDate(fields[0]) < start)) continue;

        AnalyseBar(state, bars, p, fields, period_kind, price_field, kScreeningDifDecimals);
        // The last trade's profit, on the sell bar: from the close, or from MA5 when the close
        // is not above it.
        if (state.bar.distance == -1 && state.entry_price > 0) {
            const double x = state.bar.close > state.bar.ma5 ? state.bar.close : state.bar.ma5;
            state.last_profit = Divide((x - state.entry_price) * 100, state.entry_price);
        }
        if (observer) observer(fields, state);

        if (p == 0 && BuyDistanceMin.load() <= state.bar.distance && state.bar.distance <= BuyDistanceMax.load()) {
            WriteResultRow(table, code, name, unit, state);
        }
    }
}

}  // namespace qelvaro
