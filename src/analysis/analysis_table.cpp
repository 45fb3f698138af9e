#include "analysis/analysis_table.h"

#include "analysis/bar_analysis.h"
#include "analysis/screening_analysis.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "market/history.h"
#include "market/http.h"
#include "core/round.h"

namespace qelvaro {
namespace {

constexpr std::size_t kLeastFields = 10;
constexpr int kTableDifDecimals = 2;

// The back-test carried across the bars.
struct BackTest {
    int trades = 0;
    int wins = 0;
    double total = 0;
    int flats = 0;
    double flat_total = 0;
    double reference_close = 0;
    std::string buy_date;
    std::string sell_date;
};

std::string HistoryStart() { return FormatCompactDate(AddMonths(AnalysisStartDate, -2)); }
std::string HistoryEnd() { return FormatCompactDate(LocalNow().date); }

void AddLine(const AnalysisTableHooks& hooks, const std::string& line) {
    if (hooks.add_line) hooks.add_line(line);
}

// Counts a buy or a sell of this bar, and writes the summary on the newest bar.
void BackTestStep(BackTest& test, BarAnalysisState& state, std::string_view date, int previous_distance, bool newest,
                  const AnalysisTableHooks& hooks) {
    const BarValues& bar = state.bar;
    const double e = state.entry_price;
    if (bar.distance == 1 && e > 0) {
        ++test.flats;
        test.buy_date = date;
        test.flat_total += RoundDecimals(
            1, Divide((state.previous.close - test.reference_close) * 100, test.reference_close));
    }
    if (bar.distance == -1 && e > 0) {
        ++test.trades;
        test.sell_date = date;
        test.reference_close = bar.close;
        const double gain = RoundDecimals(1, Divide((bar.close - e) * 100, e));
        state.last_profit = gain;
        if (gain > 0) ++test.wins;
        test.total += gain;
        AddLine(hooks, "*日期：" + test.buy_date + "至" + test.sell_date + "共" + std::to_string(previous_distance + 1) +
                           "天，获利" + FormatDecimals(gain, 2) + "%");
    }
    if (newest) {
        // With no completed trade the correctness rate is 0.0 rather than a division by zero.
        const double rate = test.trades > 0 ? static_cast<double>(test.wins) * 100 / test.trades : 0.0;
        AddLine(hooks, "*操盘次数：" + std::to_string(test.trades) + ";获利次数：" + std::to_string(test.wins) +
                           ";正确率：" + FormatDecimals(rate, 1) + "%;总盈利：" + FormatDecimals(test.total, 1) + "%");
        AddLine(hooks, "*空仓次数：" + std::to_string(test.flats) + ";总盈利：" + FormatDecimals(test.flat_total, 1) + "%");
    }
}

}  // namespace

std::vector<FieldDef> AnalysisTableFields() {
    return {{"日期", FieldType::Text, 16},     {"CLOSE", FieldType::Double, 0}, {"ZF", FieldType::Double, 0},
            {"MA5", FieldType::Double, 0},     {"MA10", FieldType::Double, 0},  {"MA20", FieldType::Double, 0},
            {"VMA", FieldType::Double, 0},     {"VMA_ZQ", FieldType::Double, 0}, {"VMA_CZQ", FieldType::Double, 0},
            {"操盘策略", FieldType::Text, 150}};
}

void BuildAnalysisTable(const StringList& history, MemTable& target, std::string_view period_kind,
                        std::string_view price_kind, const AnalysisTableHooks& hooks) {
    const std::string unit = UnitWord(period_kind);
    MemDatabase database;
    MemTable table(database, "ANALYSISTEMP", AnalysisTableFields());
    const int n = static_cast<int>(history.size());
    BarSeries bars(history);
    BarAnalysisState state;
    BackTest test;
    RecordFields fields;
    int k = 0;
    for (int p = n - 1; p >= 0; --p) {
        ++k;
        if (hooks.process_events) hooks.process_events();
        ShowProgressPercent(ProgressPercent(k, n));
        const std::string& record = history[static_cast<std::size_t>(p)];
        if (record.empty()) continue;
        SplitRecord(record, fields);
        if (fields.size() < kLeastFields || ReadRecordDate(fields[0]) < AnalysisStartDate) continue;

        table.Append();
        const int previous_distance = state.bar.distance;
        AnalyseBar(state, bars, p, fields, period_kind, price_kind, kTableDifDecimals);
        if (state.i == 1) test.reference_close = state.previous.close;
        BackTestStep(test, state, fields[0], previous_distance, p == 0, hooks);
        const BarValues& bar = state.bar;
        table.SetField(0, std::string(fields[0]));
        table.SetField(1, bar.close);
        table.SetField(2, bar.change_percent);
        table.SetField(3, bar.ma5);
        table.SetField(4, bar.ma10);
        table.SetField(5, bar.ma30);
        table.SetField(6, bar.mean);
        table.SetField(7, static_cast<double>(bar.ra));
        table.SetField(8, static_cast<double>(bar.ca));
        table.SetField(9, StrategyText(unit, state));
        table.Post();
    }
    target.CopyFrom(table);
}

void BuildAnalysisTable(const std::string& code, MemTable& target, std::string_view period_kind,
                        std::string_view price_kind, const AnalysisTableHooks& hooks) {
    StringList history;
    LoadPriceHistory(code, HistoryStart(), HistoryEnd(), history);
    BuildAnalysisTable(history, target, period_kind, price_kind, hooks);
}

void RunAnalysisTable(const std::string& code, MemTable& target, const AnalysisTableHooks& hooks) {
    const double t0 = TickSeconds(0);
    AddLine(hooks, HistoryStart() + "," + HistoryEnd());
    BuildAnalysisTable(code, target, "akdaily", "CLOSE", hooks);
    AddLine(hooks, "执行耗时" + FormatDecimals(TickSeconds(t0), 2) + "秒");
}

}  // namespace qelvaro
