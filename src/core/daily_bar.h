#pragma once
// Typed daily bars: one stock's history records (newest first, the 14 comma-separated fields
// date, code, name, TCLOSE, HIGH, LOW, TOPEN, LCLOSE, CHG, PCHG, TURNOVER, VOTURNOVER,
// VATURNOVER, MCAP) read once into dates and numbers.
//
// Every number is read as the analysis reads it: the text's value rounded to two decimals, halves
// away from zero on the value's 15-significant-digit form (core/numbers.h); the close is kept
// unrounded as well. A record need not be complete: a loader may hand on records it could not
// check, so a field may be missing or no number, and a date may be unreadable. Such a field is
// marked, and its failure is thrown only when something reads it (DailyHistory::Throw...).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/text.h"

namespace qelvaro {

// A record's fields by position.
enum BarField : int {
    kDateField = 0,
    kCloseField = 3,
    kHighField = 4,
    kLowField = 5,
    kOpenField = 6,
    kPreviousCloseField = 7,
    kChangeField = 8,
    kChangePercentField = 9,
    kTurnoverField = 10,
    kVolumeField = 11,
    kAmountField = 12,
    kFloatValueField = 13,
};
inline constexpr int kRecordFieldCount = 14;

// How a record's date field read.
enum class DateForm : std::uint8_t {
    kPlain,       // yyyy-MM-dd, as the services write it
    kOther,       // another form the date reader takes ("2018-5-3", " 2018-05-03"); its text is kept
    kUnreadable,  // no date; reading it fails
};

struct DailyBar {
    Date date{};                  // when the date form is not kUnreadable
    double close_value = 0;       // field 3 as written
    double close = 0;             // field 3 rounded to two decimals
    std::int64_t close_cents = 0;  // close × 100, when close_exact
    std::int64_t close_thousandths = INT64_MIN;  // close_value × 1000 when it has at most three decimals
    double high = 0;
    double low = 0;
    double open = 0;
    double previous_close = 0;
    double change = 0;
    double change_percent = 0;
    double turnover = 0;
    double volume = 0;
    double amount = 0;
    double float_value = 0;
    std::uint16_t field_count = 0;  // the record's fields (65535 and more: 65535); an empty record 0
    std::uint16_t unreadable = 0;   // bit i: field i (3..13) is there but is no number
    DateForm date_form = DateForm::kUnreadable;
    bool close_exact = false;       // |close| < 10^13: its cents add up exactly

    // Field `field` (3..13) is there and reads as a number.
    bool Readable(int field) const { return field < field_count && (unreadable & (1u << field)) == 0; }
    // Every field from the close to the float value is there and reads.
    bool Complete() const { return field_count >= kRecordFieldCount && unreadable == 0; }
};

class DailyHistory {
public:
    std::vector<DailyBar> bars;  // newest first, one per record

    int Count() const { return static_cast<int>(bars.size()); }
    const DailyBar& operator[](int position) const { return bars[static_cast<std::size_t>(position)]; }

    // True when every record has all fields from the close to the float value readable, so that
    // nothing the analysis reads can fail.
    bool AllComplete() const { return all_complete_; }

    // The date field's text as the record has it (yyyy-MM-dd for the plain form; empty for an
    // empty record).
    std::string DateText(int position) const;

    // The failure of reading field `field` of the record at `position` (a missing field, a text
    // that is no number, or for kDateField an unreadable date): throws Error with the message the
    // record's text gives. Only for a field that does not read.
    [[noreturn]] void ThrowUnreadable(int position, int field) const;

    // Adds the next older record; used by ReadDailyBars.
    void Add(const std::string& record);

private:
    bool AddRegular(const std::string& record);

    struct KeptText {
        int position;
        int field;  // kDateField or 3..13
        std::string text;  // the date's text (kOther, kUnreadable), or the number's failure message
    };
    const std::string* Kept(int position, int field) const;

    std::vector<KeptText> kept_;
    bool all_complete_ = true;
};

// The records, newest first, read into bars.
DailyHistory ReadDailyBars(const StringList& records);

// The records' own date form yyyy-MM-dd, read at once; false for any other text or a day that
// does not exist.
bool ReadPlainRecordDate(std::string_view text, Date& date);

}  // namespace qelvaro
