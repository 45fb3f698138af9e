#pragma once
// Hand-built price histories: one bar per weekday, written as the history records of the loader
// (14 fields, newest first).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/round.h"
#include "core/text.h"

namespace qelvaro::testing {

struct DayBar {
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 100000;
    double turnover = 1;
};

class HistoryBuilder {
public:
    explicit HistoryBuilder(Date first_day) : next_(first_day) {}

    // The next weekday's bar.
    HistoryBuilder& Add(const DayBar& bar) {
        while (!IsWeekday(next_)) Step();
        dates_.push_back(next_);
        bars_.push_back(bar);
        Step();
        return *this;
    }

    // A bar opening at the last close and closing at `close`, 0.05 beyond both at its extremes.
    HistoryBuilder& AddClose(double close, double volume = 100000) {
        const double open = bars_.empty() ? close : bars_.back().close;
        return Add({open, std::max(open, close) + 0.05, std::min(open, close) - 0.05, close, volume, 1});
    }

    int Count() const { return static_cast<int>(bars_.size()); }
    // The date of the bar `index` in time order (0 = oldest).
    Date DateOf(int index) const { return dates_.at(static_cast<std::size_t>(index)); }
    DayBar& Bar(int index) { return bars_.at(static_cast<std::size_t>(index)); }

    // The record of bar `index`; its previous close is the close before it (its own open for the first).
    std::string Record(int index) const {
        const DayBar& bar = bars_.at(static_cast<std::size_t>(index));
        const double previous = index == 0 ? bar.open : bars_[static_cast<std::size_t>(index) - 1].close;
        const double change = bar.close - previous;
        const std::string fields[] = {
            FormatDate(DateOf(index)),
            "600789",
            "鲁抗医药",
            FormatDecimals(bar.close, 2),
            FormatDecimals(bar.high, 2),
            FormatDecimals(bar.low, 2),
            FormatDecimals(bar.open, 2),
            FormatDecimals(previous, 2),
            FormatDecimals(change, 2),
            previous == 0 ? "0" : FormatDecimals(change * 100 / previous, 2),
            FormatDecimals(bar.turnover, 2),
            FormatDecimals(bar.volume, 0),
            FormatDecimals(bar.volume * bar.close, 0),
            "10000000000",
        };
        std::string record;
        for (const auto& field : fields) {
            if (!record.empty()) record += ',';
            record += field;
        }
        return record;
    }

    // The records of the first `count` bars (all when -1), newest first.
    StringList Records(int count = -1) const {
        if (count < 0) count = Count();
        StringList records;
        for (int i = count - 1; i >= 0; --i) records.push_back(Record(i));
        return records;
    }

private:
    void Step() { next_ = Date{std::chrono::sys_days{next_} + std::chrono::days{1}}; }

    Date next_;
    std::vector<Date> dates_;
    std::vector<DayBar> bars_;
};

inline Date Day(int y, unsigned m, unsigned d) { return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}; }

// 45 quiet bars between 10.05 and 10.00, twelve bars up by 0.12, six down by 0.25, six flat.
// The averages turn bull on bar 46, where rule 20 buys at 10.17; on bar 59 the close falls
// back under the previous one by more than the gain (rule 24) and the trader sells.
inline HistoryBuilder BuyAndSell() {
    HistoryBuilder builder(Day(2018, 1, 1));
    for (int i = 0; i < 45; ++i) builder.AddClose(i % 2 ? 10.00 : 10.05);
    double close = 10.05;
    for (int i = 0; i < 12; ++i) builder.AddClose(close += 0.12);
    for (int i = 0; i < 6; ++i) builder.AddClose(close -= 0.25);
    for (int i = 0; i < 6; ++i) builder.AddClose(close);
    return builder;
}

// Ten quiet bars and 24 bars up: the trader buys while bottoming on bar 11 and still holds on
// the 30th analysed bar, which therefore has distance 1.
inline HistoryBuilder EarlyBuy() {
    HistoryBuilder builder(Day(2018, 1, 1));
    for (int i = 0; i < 10; ++i) builder.AddClose(i % 2 ? 10.00 : 10.05);
    double close = 10.05;
    for (int i = 0; i < 24; ++i) builder.AddClose(close += 0.12);
    return builder;
}

}  // namespace qelvaro::testing
