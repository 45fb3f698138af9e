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

namespace {

// The numbers of one history record (fields 3..13), as they are written.
struct RecordValues {
    double close, high, low, open, previous_close, change, change_percent, turnover, volume, amount, float_value;
};

// Float shares per row: the caller's, else the row's own, else the nearest row's.
std::vector<std::optional<double>> RowShares(const DailySeries& series, const HistoryIdentity& identity) {
    const auto& rows = series.rows;
    const std::size_t n = rows.size();
    std::vector<std::optional<double>> shares(n);
    for (std::size_t i = 0; i < n; ++i) shares[i] = identity.float_shares ? identity.float_shares : RowFloatShares(rows[i]);
    for (std::size_t i = 1; i < n; ++i) {
        if (!shares[i]) shares[i] = shares[i - 1];
    }
    for (std::size_t i = n; i-- > 1;) {
        if (!shares[i - 1]) shares[i - 1] = shares[i];
    }
    return shares;
}

// The record values of row `k` of `series`; false for the oldest row when nothing gives its
// previous close (the row is left out). Throws Error for a row that cannot be completed.
bool RowRecordValues(const DailySeries& series, std::size_t k, const std::optional<double>& shares,
                     const HistoryIdentity& identity, RecordValues& out) {
    const DailyRow& row = series.rows[k];
    std::optional<double> previous_close = row.previous_close;
    if (!previous_close && row.change) previous_close = ThousandthsValue(Thousandths(row.close) - Thousandths(*row.change));
    if (!previous_close) previous_close = k > 0 ? std::optional<double>(series.rows[k - 1].close) : series.previous_close;
    if (!previous_close) return false;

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
    out = {row.close, row.high, row.low, row.open, *previous_close, ThousandthsValue(change), change_percent, turnover,
           row.volume, row.amount.value_or(0), shares ? std::round(row.close * *shares) : 0};
    return true;
}

std::string RecordText(Date date, const std::string& code, const std::string& name, const RecordValues& v) {
    std::string record = DateText(date);
    for (const std::string* field : {&code, &name}) {
        record += ',';
        record += *field;
    }
    for (const double value : {v.close, v.high, v.low, v.open, v.previous_close, v.change, v.change_percent, v.turnover,
                               v.volume, v.amount, v.float_value}) {
        record += ',';
        record += RecordNumber(value);
    }
    return record;
}

// What reading RecordNumber(value) back gives, worked out from the value for the numbers the
// records usually hold: whole numbers and counts of thousandths or ten-thousandths. Their
// shortest text is the count's own decimals, at most 15 digits, so the reader's short form takes
// it and rounds its first dropped digit half away from zero. False for any other value.
struct ReadBack {
    double rounded = 0;                   // rounded to two decimals
    std::int64_t hundredths = 0;          // the rounded value's count of hundredths
    std::int64_t thousandths = kNoUnits;  // the value's own thousandths, when it has them
};

// The count of `scale`ths in `magnitude` (0 or more) when it is exactly that many, else -1.
std::int64_t ExactCount(double magnitude, double scale) {
    const double scaled = magnitude * scale;
    if (!(scaled < static_cast<double>(kExactUnitsBound))) return -1;
    const auto units = static_cast<std::int64_t>(scaled + 0.5);  // checked below: a miss only loses the shortcut
    return static_cast<double>(units) / scale == magnitude ? units : -1;
}

bool ReadBackOf(double value, ReadBack& out) {
    constexpr double kWholeBound = 9e13;  // its hundredths stay below 2^53
    const double magnitude = std::fabs(value);
    const bool negative = value < 0;
    std::uint64_t hundredths = 0;
    out.thousandths = kNoUnits;
    if (magnitude < kWholeBound && magnitude == std::trunc(magnitude)) {
        hundredths = static_cast<std::uint64_t>(magnitude) * 100;
        if (magnitude * 1000 < static_cast<double>(kExactUnitsBound)) {
            out.thousandths = static_cast<std::int64_t>(magnitude) * 1000;
        }
    } else if (const std::int64_t thousandths = ExactCount(magnitude, 1000); thousandths >= 0) {
        hundredths = (static_cast<std::uint64_t>(thousandths) + 5) / 10;
        out.thousandths = thousandths;
    } else if (const std::int64_t ten_thousandths = ExactCount(magnitude, 10000); ten_thousandths >= 0) {
        hundredths = (static_cast<std::uint64_t>(ten_thousandths) + 50) / 100;
    } else {
        return false;
    }
    if (negative && out.thousandths != kNoUnits) out.thousandths = -out.thousandths;
    out.rounded = HundredthsValue(negative, hundredths);
    out.hundredths = negative ? -static_cast<std::int64_t>(hundredths) : static_cast<std::int64_t>(hundredths);
    return true;
}

// The bar the reader makes of the record of `values`, when every number reads back as above and
// the date has the plain form; false otherwise (the record's text is then read instead).
bool BarOfValues(Date date, const RecordValues& v, DailyBar& bar) {
    const int year = static_cast<int>(date.year());
    if (year < 1000 || year > 9999) return false;
    ReadBack close;
    if (!ReadBackOf(v.close, close)) return false;
    ReadBack read;
    double* const targets[] = {&bar.high,           &bar.low,      &bar.open,   &bar.previous_close, &bar.change,
                               &bar.change_percent, &bar.turnover, &bar.volume, &bar.amount,         &bar.float_value};
    const double values[] = {v.high, v.low, v.open, v.previous_close, v.change, v.change_percent, v.turnover,
                             v.volume, v.amount, v.float_value};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (!ReadBackOf(values[i], read)) return false;
        *targets[i] = read.rounded;
    }
    bar.date = date;
    bar.date_form = DateForm::kPlain;
    bar.field_count = kRecordFieldCount;
    bar.close_value = v.close == 0 ? 0.0 : v.close;  // the text "0" reads as +0
    bar.close = close.rounded;
    bar.close_exact = std::fabs(close.rounded) < 1e13;
    bar.close_cents = bar.close_exact ? close.hundredths : 0;
    bar.close_thousandths = close.thousandths;
    return true;
}

}  // namespace

StringList HistoryRecords(const DailySeries& series, const HistoryIdentity& identity) {
    const std::string name = ReplaceAllText(identity.name, ",", "，");
    const std::vector<std::optional<double>> shares = RowShares(series, identity);
    StringList records;
    records.reserve(series.rows.size());
    RecordValues values;
    for (std::size_t k = series.rows.size(); k-- > 0;) {  // newest first
        if (!RowRecordValues(series, k, shares[k], identity, values)) continue;
        records.push_back(RecordText(series.rows[k].date, identity.code, name, values));
    }
    return records;
}

DailyHistory HistoryBars(const DailySeries& series, const HistoryIdentity& identity) {
    const std::vector<std::optional<double>> shares = RowShares(series, identity);
    DailyHistory history;
    history.bars.reserve(series.rows.size());
    RecordValues values;
    std::string name;  // the records' name, made only for a record read as text
    for (std::size_t k = series.rows.size(); k-- > 0;) {  // newest first
        if (!RowRecordValues(series, k, shares[k], identity, values)) continue;
        DailyBar bar;
        if (BarOfValues(series.rows[k].date, values, bar)) {
            history.bars.push_back(bar);
            continue;
        }
        if (name.empty()) name = ReplaceAllText(identity.name, ",", "，");
        history.Add(RecordText(series.rows[k].date, identity.code, name, values));
    }
    return history;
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
