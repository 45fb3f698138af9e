#include "market/sources/derive.h"

#include <charconv>
#include <cmath>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro::sources {
namespace {

// A price in thousandths of a yuan (every A-share price and fund price has at most three decimals).
std::int64_t Thousandths(double price) { return std::llround(price * 1000); }

// Float shares from a row's own volume and turnover; nothing on a day without either.
std::optional<double> RowFloatShares(const DailyRow& row) {
    if (!row.turnover_percent || *row.turnover_percent <= 0 || row.volume <= 0) return std::nullopt;
    return std::round(row.volume * 100 / *row.turnover_percent);
}

std::string DateText(Date date) { return FormatDate(date); }

}  // namespace

std::string RecordNumber(double value) {
    if (value == 0) return "0";
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) throw Error("无法写出数字");
    return std::string(buffer, result.ptr);
}

StringList HistoryRecords(const DailySeries& series, const HistoryIdentity& identity) {
    const auto& rows = series.rows;
    const std::size_t n = rows.size();
    const std::string name = ReplaceAllText(identity.name, ",", "，");

    // Float shares per row: the caller's, else the row's own, else the nearest row's.
    std::vector<std::optional<double>> shares(n);
    for (std::size_t i = 0; i < n; ++i) shares[i] = identity.float_shares ? identity.float_shares : RowFloatShares(rows[i]);
    for (std::size_t i = 1; i < n; ++i) {
        if (!shares[i]) shares[i] = shares[i - 1];
    }
    for (std::size_t i = n; i-- > 1;) {
        if (!shares[i - 1]) shares[i - 1] = shares[i];
    }

    StringList records;
    records.reserve(n);
    for (std::size_t k = n; k-- > 0;) {  // newest first
        const DailyRow& row = rows[k];
        std::optional<double> previous_close = row.previous_close;
        if (!previous_close && row.change) previous_close = ThousandthsValue(Thousandths(row.close) - Thousandths(*row.change));
        if (!previous_close) previous_close = k > 0 ? std::optional<double>(rows[k - 1].close) : series.previous_close;
        if (!previous_close) continue;  // the oldest row, when the answer gives nothing before it

        const std::int64_t change = Thousandths(row.close) - Thousandths(*previous_close);
        double change_percent = 0;
        if (row.change_percent) {
            change_percent = *row.change_percent;
        } else if (*previous_close != 0) {
            change_percent = Round(2, static_cast<double>(change) / 10 / *previous_close);
        } else {
            throw Error(DateText(row.date) + "的前收盘为0，无法计算涨跌幅");
        }
        double turnover = 0;
        if (row.turnover_percent) {
            turnover = *row.turnover_percent;
        } else if (identity.float_shares && *identity.float_shares > 0) {
            turnover = Round(2, row.volume * 100 / *identity.float_shares);
        } else {
            throw Error(DateText(row.date) + "的日线没有换手率，且不知道流通股本，无法补全历史记录");
        }
        const double float_value = shares[k] ? std::round(row.close * *shares[k]) : 0;

        const std::string fields[] = {
            DateText(row.date),
            identity.code,
            name,
            RecordNumber(row.close),
            RecordNumber(row.high),
            RecordNumber(row.low),
            RecordNumber(row.open),
            RecordNumber(*previous_close),
            RecordNumber(ThousandthsValue(change)),
            RecordNumber(change_percent),
            RecordNumber(turnover),
            RecordNumber(row.volume),
            RecordNumber(row.amount.value_or(0)),
            RecordNumber(float_value),
        };
        std::string record;
        for (const std::string& field : fields) {
            if (!record.empty()) record += ',';
            record += field;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<DailyRow> QuoteDailyRow(const Quote& quote) {
    if (!quote.time || !quote.traded || !quote.price || !quote.open || !quote.high || !quote.low ||
        !quote.previous_close || !quote.volume) {
        return std::nullopt;
    }
    DailyRow row;
    row.date = quote.time->date;
    row.open = *quote.open;
    row.close = *quote.price;
    row.high = *quote.high;
    row.low = *quote.low;
    row.volume = *quote.volume;
    row.amount = quote.amount;
    row.previous_close = quote.previous_close;
    row.change_percent = quote.change_percent;
    row.turnover_percent = quote.turnover_percent;
    row.amplitude_percent = quote.amplitude_percent;
    return row;
}

std::optional<double> FloatShares(const Quote& quote) {
    if (!quote.float_value || !quote.price || *quote.price <= 0) return std::nullopt;
    return std::round(*quote.float_value * 1e8 / *quote.price);
}

}  // namespace qelvaro::sources
