#include "screening/past_day.h"

#include <map>
#include <vector>

#include "core/error.h"
#include "core/round.h"
#include "market/history.h"
#include "market/sources/derive.h"
#include "market/sources/live.h"
#include "market/store/store_settings.h"
#include "market/universe.h"

namespace qelvaro {
namespace {

constexpr int kVolumeRatioDays = 5;

}  // namespace

std::optional<Date> PastDayFromText(std::string_view text) {
    if (TrimBlanks(text).empty()) return std::nullopt;
    const std::optional<Date> day = ParseDate(text);
    if (!day || !day->ok()) throw Error("“" + std::string(text) + "”不是有效的日期（yyyy-MM-dd）");
    if (*day > LocalNow().date) throw Error("日期 " + FormatDate(*day) + " 在今天之后，无法按该日选股");
    return day;
}

PastDayBars::PastDayBars(const ServiceHosts& hosts, Date day) : hosts_(hosts), day_(day) {
    const std::filesystem::path path = store::StorePathOf(hosts.store);
    if (!hosts.store.enabled) {
        throw Error("K线库 " + path.string() + " 未启用（[STORE] ENABLED=0 或 --no-store），无法按历史日期选股");
    }
    // Opening makes a missing file: a day is never screened from an empty store made here.
    if (!std::filesystem::exists(path)) {
        throw Error("K线库 " + path.string() + " 不存在，无法按历史日期选股（请先运行 qelvaro-cli sync）");
    }
    store_ = std::make_unique<store::BarStore>(path);
    if (store_->CodesOn(day).empty()) {
        throw Error("K线库 " + path.string() + " 没有 " + FormatDate(day) + " 的K线（非交易日或尚未同步）");
    }
}

PastDayBars::~PastDayBars() = default;

std::optional<DailyHistory> PastDayBars::History(const std::string& code, Date first) {
    return HistoryFrom(code, {first, day_, 0});
}

std::optional<DailyHistory> PastDayBars::HistoryFrom(const std::string& code, const store::RowRange& range) {
    for (const std::string& source : hosts_.sources.history) {
        if (source == "legacy") continue;  // the legacy service's records are never stored
        try {
            std::optional<store::StoredSeries> held = store_->Read(code, source, range);
            if (!held || held->rows.empty()) continue;
            sources::DailySeries series;
            series.code = code;
            series.name = held->name;
            series.rows = std::move(held->rows);
            series.previous_close = held->previous_close;
            DailyHistory history = sources::HistoryBars(series, {code, series.name, std::nullopt});
            if (history.Count() == 0) continue;
            return history;
        } catch (const Error&) {
            // Not usable from this source (a row the records cannot complete): the next one is read.
        }
    }
    return std::nullopt;
}

std::size_t PastDayBars::LoadUniverse(MemTable& table, const Reporter& report, std::stop_token stop) {
    const double t0 = TickSeconds(0);
    std::vector<sources::Quote> quotes;
    const std::vector<std::string> codes = store_->CodesOn(day_);
    std::map<std::string, std::string> names;
    for (store::StoredCode& entry : store_->Codes()) names.emplace(entry.code, std::move(entry.name));
    std::size_t done = 0;
    for (const std::string& code : codes) {
        report.Progress(static_cast<int>(++done * 100 / codes.size()));
        report.ProcessEvents();
        if (stop.stop_requested()) break;
        // The day's bar and the five before it; a day without volume takes its float shares from an
        // older bar, which may lie further back.
        std::optional<DailyHistory> history = HistoryFrom(code, {std::nullopt, day_, kVolumeRatioDays + 1});
        if (history && history->Count() > 0 && (*history)[0].volume <= 0) history = HistoryFrom(code, {std::nullopt, day_, 0});
        // The first source with the stock decides: without a bar of the day there, the stock is out.
        if (!history || history->Count() == 0 || (*history)[0].date != day_) continue;
        const DailyBar& bar = (*history)[0];
        double before = 0;
        int counted = 0;
        for (int i = 1; i < history->Count() && counted < kVolumeRatioDays; ++i, ++counted) before += (*history)[i].volume;
        const double mean = counted > 0 ? before / counted : 0;
        sources::Quote quote;
        quote.market = sources::SymbolOf(code).substr(0, 2);
        quote.code = code;
        quote.name = names[code];
        quote.price = bar.close_value;
        quote.change_percent = bar.change_percent;
        quote.turnover_percent = bar.turnover;
        quote.volume_ratio = mean > 0 ? RoundDecimals(2, bar.volume / mean) : 0;
        quote.float_value = bar.float_value / 1e8;
        quotes.push_back(std::move(quote));
    }
    const std::size_t rows = AppendUniverseRows(table, quotes);
    report.Status("获取记录数=" + std::to_string(rows) + "，耗时" + FormatDecimals(TickSeconds(t0), 2) + "秒");
    return rows;
}

}  // namespace qelvaro
