#pragma once
// Screening as of a past day: the universe and each stock's history read from the bar store
// alone, as if that day had just closed. Nothing after the day is read and nothing is requested.
//
// A stock's bars are those of the first source of the HISTORY order that the store holds them
// from, turned into the history records as a live load turns them (without a quote: the float
// shares come from each row's volume and turnover). The universe of the day holds every stored
// stock with a bar on that day: 最新价 its close, 涨跌幅 its change %, 换手 its turnover, 流通值
// its float value in 亿元, 量比 its volume over the mean volume of the (at most) five bars before
// it, rounded to two decimals (0 without any).
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/daily_bar.h"
#include "core/memtable.h"
#include "core/report.h"
#include "market/hosts.h"
#include "market/store/bar_store.h"

namespace qelvaro {

// The day a "--date" text or the window's date field names: nothing for an empty text (today, as
// usual). Throws Error for a text that is no date or a day after today.
std::optional<Date> PastDayFromText(std::string_view text);

class PastDayBars {
public:
    // Opens the store `hosts.store` names for `day`, reading only. Throws Error naming the store's
    // path when the store is not enabled, there is none, it cannot be used, or it holds no bar of
    // `day`.
    PastDayBars(const ServiceHosts& hosts, Date day);
    ~PastDayBars();
    PastDayBars(const PastDayBars&) = delete;
    PastDayBars& operator=(const PastDayBars&) = delete;

    Date day() const { return day_; }

    // The history of `code` from `first` up to the day (newest first); nothing when the store holds
    // no usable bars of it. Thread safe.
    std::optional<DailyHistory> History(const std::string& code, Date first);

    // Appends the universe of the day to `table` (UniverseTableFields) and shows
    // "获取记录数=%D，耗时%F秒". Returns the rows appended. A stop ends the reading at the next
    // stock (after the report's events are processed), with the rows read so far.
    std::size_t LoadUniverse(MemTable& table, const Reporter& report = {}, std::stop_token stop = {});

private:
    std::optional<DailyHistory> HistoryFrom(const std::string& code, const store::RowRange& range);

    ServiceHosts hosts_;
    Date day_;
    std::unique_ptr<store::BarStore> store_;
};

}  // namespace qelvaro
