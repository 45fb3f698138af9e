#include "core/daily_bar.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro {
namespace {

std::string FieldMissing(int field) { return "历史记录缺少第" + std::to_string(field) + "个字段"; }

}  // namespace

bool ReadPlainRecordDate(std::string_view text, Date& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const auto digits = [&text](std::size_t from, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0;
    int m = 0;
    int d = 0;
    if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return false;
    constexpr int kMonthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m] || (m == 2 && d == 29 && !leap)) return false;
    date = Date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                std::chrono::day{static_cast<unsigned>(d)}};
    return true;
}

void DailyHistory::Add(std::string_view record) {
    const int position = Count();
    DailyBar& bar = bars.emplace_back();

    // The fields as SplitText cuts them: an empty record has none, a trailing separator gives
    // no empty last field. Fields beyond the float value are only counted.
    std::string_view fields[kRecordFieldCount];
    std::size_t count = 0;
    if (!record.empty()) {
        const char* c = record.data();
        const char* const end = c + record.size();
        while (true) {
            const auto* comma = static_cast<const char*>(std::memchr(c, ',', static_cast<std::size_t>(end - c)));
            const char* const field_end = comma != nullptr ? comma : end;
            if (count < kRecordFieldCount) fields[count] = std::string_view(c, static_cast<std::size_t>(field_end - c));
            ++count;
            if (comma == nullptr || comma + 1 == end) break;
            c = comma + 1;
        }
    }
    bar.field_count = static_cast<std::uint16_t>(std::min<std::size_t>(count, 65535));

    if (count > 0) {
        const std::string_view text = fields[kDateField];
        if (ReadPlainRecordDate(text, bar.date)) {
            bar.date_form = DateForm::kPlain;
        } else if (const auto date = ParseDate(text)) {
            bar.date = *date;
            bar.date_form = DateForm::kOther;
            kept_.push_back({position, kDateField, std::string(text)});
        } else {
            bar.date_form = DateForm::kUnreadable;
            kept_.push_back({position, kDateField, std::string(text)});
        }
    }

    const int readable_fields = static_cast<int>(std::min<std::size_t>(count, kRecordFieldCount));
    double* const numbers[kRecordFieldCount] = {nullptr,        nullptr,           nullptr,      &bar.close,
                                                &bar.high,      &bar.low,          &bar.open,    &bar.previous_close,
                                                &bar.change,    &bar.change_percent, &bar.turnover, &bar.volume,
                                                &bar.amount,    &bar.float_value};
    for (int field = kCloseField; field < readable_fields; ++field) {
        const std::string_view text = fields[field];
        try {
            if (field == kCloseField) {
                const ReadDecimal close = ReadTwoDecimals(text);
                bar.close_value = close.value;
                bar.close = close.rounded;
                bar.close_exact = std::fabs(close.rounded) < 1e13;
                bar.close_cents = bar.close_exact ? std::llround(close.rounded * 100) : 0;
                const double thousandths = std::nearbyint(close.value * 1000);
                if (std::fabs(thousandths) < static_cast<double>(kExactUnitsBound) && thousandths / 1000 == close.value) {
                    bar.close_thousandths = static_cast<std::int64_t>(thousandths);
                }
            } else {
                *numbers[field] = ReadRoundedTwoDecimals(text);
            }
        } catch (const Error& error) {
            bar.unreadable = static_cast<std::uint16_t>(bar.unreadable | (1u << field));
            kept_.push_back({position, field, error.what()});
        }
    }
    all_complete_ = all_complete_ && bar.Complete();
}

const std::string* DailyHistory::Kept(int position, int field) const {
    for (const KeptText& kept : kept_) {
        if (kept.position == position && kept.field == field) return &kept.text;
    }
    return nullptr;
}

std::string DailyHistory::DateText(int position) const {
    const DailyBar& bar = (*this)[position];
    if (bar.date_form == DateForm::kPlain) return FormatDate(bar.date);
    const std::string* text = Kept(position, kDateField);
    return text != nullptr ? *text : std::string();
}

void DailyHistory::ThrowUnreadable(int position, int field) const {
    const DailyBar& bar = (*this)[position];
    if (field == kDateField) throw Error("不是有效的日期：" + DateText(position));
    if (field >= bar.field_count) throw Error(FieldMissing(field));
    if (const std::string* message = Kept(position, field)) throw Error(*message);
    throw Error(FieldMissing(field));
}

DailyHistory ReadDailyBars(const StringList& records) {
    DailyHistory history;
    history.bars.reserve(records.size());
    for (const std::string& record : records) history.Add(record);
    return history;
}

}  // namespace qelvaro
