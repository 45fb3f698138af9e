#pragma once
// The typed records the live quote sources' adapters give, whatever the source: the same units
// for every source, so that a caller never meets a service's own unit.
//
// A source reads the answer bytes of one request into these records and does nothing else (no
// request, no settings). An answer it cannot read throws Error with a message that names the
// source and what is wrong; it never gives records it could not check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace qelvaro::sources {

// The bytes of a text answer: GBK as the quote services send them (Tencent, Sina), or UTF-8
// (Eastmoney, and answers already decoded).
enum class AnswerEncoding { kGbk, kUtf8 };

// One stock's quote: a row of the market-wide list, or the real-time quote that gives today's
// bar. A number the source does not give, or gives as "no trade" ("-"), is empty.
struct Quote {
    std::string market;  // "sh", "sz" or "bj"
    std::string code;    // six digits
    std::string name;    // UTF-8, as the answer writes it
    std::optional<double> price, previous_close, open, high, low;  // yuan
    std::optional<double> volume;  // shares
    std::optional<double> amount;  // yuan
    std::optional<double> change_percent, turnover_percent, amplitude_percent;  // percent
    std::optional<double> volume_ratio;  // 量比
    std::optional<double> float_value, total_value;  // 亿元, the universe table's 流通值 unit
    std::optional<LocalDateTime> time;  // when the quote was taken, Beijing time
    bool traded = false;  // a volume above 0 and no suspension or delisting
};

// One page of a market-wide list.
struct QuotePage {
    std::vector<Quote> quotes;
    std::int64_t total = 0;  // the rows of the whole list, not of this page
};

// One trading day of a daily history, unadjusted prices as the answer has them.
struct DailyRow {
    Date date{};
    double open = 0, close = 0, high = 0, low = 0;  // yuan
    double volume = 0;                 // shares
    std::optional<double> amount;      // yuan
    std::optional<double> turnover_percent;
    std::optional<double> previous_close;  // the exchange's previous close, where the answer gives it
    std::optional<double> change;          // yuan
    std::optional<double> change_percent;
    std::optional<double> amplitude_percent;
};

// A daily history answer: its rows, oldest first.
struct DailySeries {
    std::string code;  // six digits, where the answer names it
    std::string name;  // where the answer names it
    std::vector<DailyRow> rows;
    std::optional<double> previous_close;  // the close before the first row, where the answer gives it
};

}  // namespace qelvaro::sources
