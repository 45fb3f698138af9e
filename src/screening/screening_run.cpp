#include "screening/screening_run.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <malloc.h>
#include <thread>

#include "core/error.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/round.h"
#include "core/text.h"
#include "market/universe.h"
#include "screening/result_tables.h"
#include "screening/worker.h"

namespace qelvaro {
namespace {

constexpr const char* kSection = "RXGOPT";
constexpr int kMostWorkers = 4;

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

std::string Bound(const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value) throw Error("“" + text + "”不是有效的数字");
    return FormatDecimals(*value, 2);
}

std::string TextOf(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

}  // namespace

const std::array<FilterKey, 10>& FilterKeys() {
    static const std::array<FilterKey, 10> keys = {{
        {"JGA", &FilterTexts::JGA}, {"JGB", &FilterTexts::JGB}, {"ZFA", &FilterTexts::ZFA},
        {"ZFB", &FilterTexts::ZFB}, {"MDA", &FilterTexts::MDA}, {"MDB", &FilterTexts::MDB},
        {"SZA", &FilterTexts::SZA}, {"SZB", &FilterTexts::SZB}, {"LB", &FilterTexts::LB},
        {"HS", &FilterTexts::HS},
    }};
    return keys;
}

const std::array<const char*, 4>& BoardChoices() {
    static const std::array<const char*, 4> boards = {"所有股票", "上证A股", "深证A股", "创业板块"};
    return boards;
}

FilterTexts ReadFilterTexts() {
    FilterTexts filter;
    for (const auto& [key, text] : FilterKeys()) filter.*text = ReadSetting(kSection, key, filter.*text);
    return filter;
}

std::string BuildFilterExpression(const FilterTexts& f) {
    // Converted one after the other, so that the first text that is no number is the one reported.
    const std::string* const texts[] = {&f.JGA, &f.JGB, &f.ZFA, &f.ZFB, &f.SZA, &f.SZB, &f.LB, &f.HS};
    std::array<std::string, 8> b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = Bound(*texts[i]);
    std::string expression = " (最新价>=" + b[0] + " and 最新价<=" + b[1] + ") and (涨跌幅>=" + b[2] + " and 涨跌幅<=" +
                             b[3] + ") and (流通值>=" + b[4] + " and 流通值<=" + b[5] + ") and (量比>=" + b[6] +
                             ") and (换手>=" + b[7] + ") ";
    if (f.board == "上证A股") return expression + "and (代码 like '6%') ";
    if (f.board == "深证A股") return expression + "and (代码 like '0%')";
    if (f.board == "创业板块") return expression + "and (代码 like '3%') ";
    return expression;
}

int ReadWholeNumber(const std::string& text) {
    if (const auto value = ParseWholeNumber(text)) return *value;
    throw Error("“" + text + "”不是有效的整数");
}

ScreeningTables::ScreeningTables()
    : universe(database, "ADOGPTEMP", UniverseTableFields()),
      result(database, "CDSXGTEMP", ResultTableFields()),
      grid(database, "CDSXG", ResultTableFields()) {}

std::shared_ptr<ScreeningTables> MakeScreeningTables() { return std::make_shared<ScreeningTables>(); }

void TrimWorkingSet(const std::function<void()>& process_events) {
    // Returning freed pages walks every malloc arena; before each of thousands of worker starts
    // that would cost more than the analysis itself, so it happens at most four times a second.
    static std::atomic<std::int64_t> last_trim_ms{0};
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = last_trim_ms.load();
    if (now_ms - last >= 250 && last_trim_ms.compare_exchange_strong(last, now_ms)) malloc_trim(0);
    if (process_events) process_events();
}

ScreeningRun::ScreeningRun(std::shared_ptr<ScreeningTables> tables, Hooks hooks)
    : tables_(std::move(tables)), hooks_(std::move(hooks)) {}

void ScreeningRun::ProcessEvents() {
    if (hooks_.process_events) hooks_.process_events();
}

void ScreeningRun::Changed() {
    if (hooks_.controls_changed) hooks_.controls_changed();
}

void ScreeningRun::RUNOKBTNClick() {
    controls_.run_enabled = !controls_.run_enabled;
    if (controls_.run_enabled) {
        controls_.stop_enabled = true;
        controls_.stop_caption = "终止";
        controls_.stop_hint = "终止程序";
        controls_.stop_image = 170;
    } else {
        controls_.stop_enabled = false;
        controls_.stop_caption = "开启";
        controls_.stop_hint = "开启程序";
        controls_.stop_image = 27;
    }
    Changed();
}

void ScreeningRun::Button16Click(const FilterTexts& filter) {
    controls_.screen_enabled = false;
    if (!controls_.run_enabled) RUNOKBTNClick();
    if (!controls_.stop_enabled) controls_.stop_enabled = true;
    Changed();

    try {
        for (const auto& [key, text] : FilterKeys()) {
            WriteSetting(kSection, key, filter.*text);
            ProcessEvents();  // each write reaches the disk before it returns
        }
    } catch (const std::exception& e) {
        // The run does not start. The buttons go back to idle so that the user can try again.
        controls_.stop_enabled = false;
        controls_.screen_enabled = true;
        Changed();
        if (hooks_.report_error) hooks_.report_error(e.what());
        return;
    }

    try {
        RunBody(filter);
    } catch (const std::exception& e) {
        CloseRun();
        if (hooks_.report_error) hooks_.report_error(e.what());
        return;
    }
    CloseRun();
}

void ScreeningRun::RunBody(const FilterTexts& filter) {
    ScreeningTables& t = *tables_;
    {
        std::lock_guard lock(ResultTableLock);
        t.result.Recreate();
    }
    FailedStockLoads.store(0);
    t.universe.Recreate();

    ShowStatusText("正在初始化数据，请稍候......");
    TrimWorkingSet(hooks_.process_events);
    const ServiceHosts hosts = CurrentServiceHosts();
    try {
        LoadStockUniverse(hosts, t.universe, 2, 0, hooks_.process_events);
    } catch (const std::exception&) {
        // The run goes on with whatever rows the universe holds.
    }

    const std::string expression = BuildFilterExpression(filter);
    t.universe.SetFiltered(false);
    t.universe.SetFilter("");
    t.universe.SetFilter(expression);
    t.universe.SetFiltered(true);
    const std::vector<TableRow> rows = t.universe.Rows();
    const auto n = static_cast<int>(rows.size());

    if (n > 0) {
        BuyDistanceMin.store(ReadWholeNumber(filter.MDA));
        BuyDistanceMax.store(ReadWholeNumber(filter.MDB));
        const Date analysis_start = AnalysisStartDate;
        const std::shared_ptr<MemTable> result_table(tables_, &tables_->result);
        int i = 0;
        for (const TableRow& row : rows) {
            ProcessEvents();
            if (!controls_.run_enabled) return;
            ++i;
            RaiseRunningWorkers();
            const std::string code = Trimmed(TextOf(row[0]));
            const std::string name = Trimmed(TextOf(row[1]));
            ShowStatusText("(" + std::to_string(i) + "," + std::to_string(n) + "," +
                           std::to_string(RunningWorkers.load()) + ")正在分析股票：" + code + " " + name);
            while (RunningWorkers.load() > kMostWorkers) {
                ProcessEvents();
                if (!controls_.run_enabled) return;
                WaitWhileRunningWorkersAbove(kMostWorkers, std::chrono::milliseconds(1));
            }
            TrimWorkingSet(hooks_.process_events);
            try {
                new DAYXGThread(code, name, analysis_start, result_table);
            } catch (const std::exception&) {
                // A worker that cannot start is swallowed; its count is cleared when the run closes.
            }
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    while (RunningWorkers.load() > 0) {
        if (!controls_.run_enabled) return;
        if (std::chrono::steady_clock::now() > deadline) return;
        ShowStatusText("等待线程数：" + std::to_string(RunningWorkers.load()));
        WaitWhileRunningWorkersAbove(0, std::chrono::milliseconds(1));
        ProcessEvents();
    }
}

void ScreeningRun::CloseRun() {
    ClearRunningWorkers();
    {
        std::lock_guard lock(ResultTableLock);
        if (tables_->result.RecordCount() > 0) tables_->grid.CopyFrom(tables_->result);
    }
    if (controls_.stop_enabled) controls_.stop_enabled = false;
    controls_.screen_enabled = true;
    // The stocks lost to failed requests, as the last text of the run.
    if (const int failed = FailedStockLoads.load(); failed > 0) {
        ShowStatusText(std::to_string(failed) + "只股票的数据获取失败");
    }
    Changed();
}

}  // namespace qelvaro
