/*
 * Reads one stock's text records into DailyBar values. AddRegular is a fast path for the exact
 * form the services write. When it declines, Add splits the record into fields and reads each with
 * the general date and number readers. Add records failures as unreadable bits and entries in
 * kept_ instead of throwing. DateText and ThrowUnreadable later look these kept texts up by
 * position and field, so a bad field costs nothing until something reads it.
 */
#include "core/daily_bar.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro {
namespace {

// The number is the field's zero-based position, for example 11 for the volume.
std::string FieldMissing(int field) { return "历史记录缺少第" + std::to_string(field) + "个字段"; }

// ScanShortDecimal for a field of a record held in a std::string: the text ends at a byte that
// is no digit and no point (a separator or the string's closing zero), which spares a check of
// the end at every byte. `c` is left on that byte.
bool ScanRecordDecimal(const char*& c, ShortDecimal& out) {
    out.negative = *c == '-';
    if (out.negative) ++c;
    const char* const whole_start = c;
    std::uint64_t digits = 0;
    // Subtracting '0' as unsigned makes bytes below '0' wrap to huge values, so the single "< 10"
    // test rejects non-digits on both sides.
    for (unsigned digit = static_cast<unsigned char>(*c) - unsigned{'0'}; digit < 10;
         digit = static_cast<unsigned char>(*++c) - unsigned{'0'}) {
        digits = digits * 10 + digit;
    }
    // For "12.50": whole=12, whole_digits=2, then digits=1250 with decimals=2.
    const long whole_digits = c - whole_start;
    const std::uint64_t whole = digits;
    long decimals = 0;
    if (*c == '.') {
        const char* const fraction_start = ++c;
        for (unsigned digit = static_cast<unsigned char>(*c) - unsigned{'0'}; digit < 10;
             digit = static_cast<unsigned char>(*++c) - unsigned{'0'}) {
            digits = digits * 10 + digit;
        }
        decimals = c - fraction_start;
        // A point with no digits after it, as in "12.", fails.
        if (decimals == 0) return false;
    }
    return FinishShortDecimal(digits, whole, whole_digits, decimals, out);
}

}  // namespace

bool ReadPlainRecordDate(std::string_view text, Date& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // Gathers all eight digits first and ORs their failures together, so one test covers every
    // position.
    unsigned digits[8];
    constexpr int kDigitAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    unsigned bad = 0;
    for (int i = 0; i < 8; ++i) {
        digits[i] = static_cast<unsigned char>(text[static_cast<std::size_t>(kDigitAt[i])]) - unsigned{'0'};
        bad |= digits[i] >= 10 ? 1u : 0u;
    }
    if (bad != 0) return false;
    const int y = static_cast<int>(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]);
    const int m = static_cast<int>(digits[4] * 10 + digits[5]);
    const int d = static_cast<int>(digits[6] * 10 + digits[7]);
    // February allows 29 here; the next line drops the 29th in non-leap years, so "2023-02-29"
    // fails and "2000-02-29" passes (2000 is divisible by 400).
    constexpr int kMonthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m]) return false;
    if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
    date = Date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                std::chrono::day{static_cast<unsigned>(d)}};
    return true;
}

bool DailyHistory::AddRegular(const std::string& record) {
    // The services' own form: a plain date, two fields, eleven short decimals, nothing after
    // them but a trailing separator. Anything else is read field by field below.
    const char* c = record.data();
    const char* const end = c + record.size();
    Date date;
    // Position 10 must be the comma right after a plain date, so any other date form goes to Add.
    if (record.size() < 11 || c[10] != ',' || !ReadPlainRecordDate(std::string_view(c, 10), date)) return false;
    c += 11;
    // The code and name may hold any bytes except a comma, so memchr only looks for each field's
    // end.
    for (int skipped = 0; skipped < 2; ++skipped) {  // the code and the name
        c = static_cast<const char*>(std::memchr(c, ',', static_cast<std::size_t>(end - c)));
        if (c == nullptr) return false;
        ++c;
    }
    // numbers[i] holds field i + 3, the eleven fields from close to float value.
    std::array<ShortDecimal, kRecordFieldCount - kCloseField> numbers;  // each written by its scan
    for (int i = 0; i < kRecordFieldCount - kCloseField; ++i) {
        if (i > 0) {
            // A record that stops before its eleventh number fails here, leaving its missing
            // fields to Add.
            if (c == end) return false;
            ++c;  // the separator before the field
        }
        // The scan stops at any byte that is neither a digit nor a point. Requiring that byte to
        // be a comma or the end rejects text such as "12a".
        if (!ScanRecordDecimal(c, numbers[i]) || (c != end && *c != ',')) return false;
    }
    // Only nothing, or one final separator, may follow the eleventh number; a fifteenth field
    // fails.
    if (c != end && c + 1 != end) return false;  // more fields

    // The bar is added only after every check has passed, so a false return leaves bars unchanged
    // and Add can read the record again.
    DailyBar& bar = bars.emplace_back();
    bar.date = date;
    bar.date_form = DateForm::kPlain;
    bar.field_count = kRecordFieldCount;
    const auto rounded = [&numbers](int field) {
        const ShortDecimal& n = numbers[field - kCloseField];
        return HundredthsValue(n.negative, n.hundredths);
    };
    // The close as ReadTwoDecimals reads it: its value, its cents, its thousandths when it has
    // at most three decimals (or only zeros beyond).
    const ShortDecimal& close = numbers[0];
    // The exact digits scaled by the number of decimals: digits 12345 with 3 decimals give 12.345.
    const double magnitude = static_cast<double>(close.digits) / static_cast<double>(kPow10Int[close.decimals]);
    bar.close_value = close.negative ? -magnitude : magnitude;
    bar.close = rounded(kCloseField);
    bar.close_exact = std::fabs(bar.close) < 1e13;
    bar.close_cents = bar.close_exact ? (close.negative ? -1 : 1) * static_cast<std::int64_t>(close.hundredths) : 0;
    std::uint64_t thousandths = close.digits;
    bool in_thousandths = true;
    // "12.5" (digits 125, decimals 1) becomes 12500. "12.3450" is divided by 10 to give 12345.
    // "12.3456" leaves a remainder, so close_thousandths stays INT64_MIN.
    if (close.decimals <= 3) {
        thousandths *= kPow10Int[3 - close.decimals];
    } else {
        const std::uint64_t divisor = kPow10Int[close.decimals - 3];
        in_thousandths = thousandths % divisor == 0;
        thousandths /= divisor;
    }
    if (in_thousandths && thousandths < static_cast<std::uint64_t>(kExactUnitsBound)) {
        bar.close_thousandths = (close.negative ? -1 : 1) * static_cast<std::int64_t>(thousandths);
    }
    bar.high = rounded(kHighField);
    bar.low = rounded(kLowField);
    bar.open = rounded(kOpenField);
    bar.previous_close = rounded(kPreviousCloseField);
    bar.change = rounded(kChangeField);
    bar.change_percent = rounded(kChangePercentField);
    bar.turnover = rounded(kTurnoverField);
    bar.volume = rounded(kVolumeField);
    bar.amount = rounded(kAmountField);
    bar.float_value = rounded(kFloatValueField);
    return true;
}

void DailyHistory::Add(const std::string& record) {
    if (AddRegular(record)) return;
    // Taken before emplace_back, so it equals the new bar's index, which kept_ entries are keyed
    // by.
    const int position = Count();
    DailyBar& bar = bars.emplace_back();

    // The fields as SplitText cuts them: an empty record has none, a trailing separator gives
    // no empty last field. Fields beyond the float value are only counted.
    std::string_view fields[kRecordFieldCount];
    std::size_t count = 0;
    // "a,,b" gives three fields with an empty middle one, and "a,b," gives two.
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
    // field_count keeps the real count, clamped, while only the first 14 fields are stored.
    bar.field_count = static_cast<std::uint16_t>(std::min<std::size_t>(count, 65535));

    // An empty record keeps date_form kUnreadable and stores no text, so DateText returns an empty
    // string for it.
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
    // Maps each field to its member; the null entries for date, code and name are never used
    // because the loop starts at kCloseField.
    double* const numbers[kRecordFieldCount] = {nullptr,        nullptr,           nullptr,      &bar.close,
                                                &bar.high,      &bar.low,          &bar.open,    &bar.previous_close,
                                                &bar.change,    &bar.change_percent, &bar.turnover, &bar.volume,
                                                &bar.amount,    &bar.float_value};
    // Missing fields stay 0 and show up only through field_count in Readable and Complete.
    for (int field = kCloseField; field < readable_fields; ++field) {
        const std::string_view text = fields[field];
        try {
            if (field == kCloseField) {
                // Mirrors the fast path. Thousandths are kept only when dividing them back by 1000
                // gives exactly the value read.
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
            // One bit per field; fields reach at most 13, so they fit the 16-bit mask.
            bar.unreadable = static_cast<std::uint16_t>(bar.unreadable | (1u << field));
            kept_.push_back({position, field, error.what()});
        }
    }
    // all_complete_ only ever turns false.
    all_complete_ = all_complete_ && bar.Complete();
}

// Add keeps at most one entry per position and field, so the first match is the only one.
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

// The checks run in order: an unreadable date, then a missing field (by field_count), then the
// kept failure message.
void DailyHistory::ThrowUnreadable(int position, int field) const {
    const DailyBar& bar = (*this)[position];
    if (field == kDateField) throw Error("不是有效的日期：" + DateText(position));
    if (field >= bar.field_count) throw Error(FieldMissing(field));
    if (const std::string* message = Kept(position, field)) throw Error(*message);
    throw Error(FieldMissing(field));
}

DailyHistory ReadDailyBars(const StringList& records) {
    DailyHistory history;
    // Records are added in the order given, so the bars keep the records' newest-first order.
    history.bars.reserve(records.size());
    for (const std::string& record : records) history.Add(record);
    return history;
}

}  // namespace qelvaro
