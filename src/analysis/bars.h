#pragma once
// One stock's history as a series of bars: the period kinds and their unit words, the bar
// values read from the history records, the moving averages of the close and the run counts.
//
// The history is the list of history records of LoadPriceHistory, newest first; a position is
// a record's place in that list (0 = newest). Walking the bars in time order means walking the
// positions from the last to 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"

namespace qelvaro {

// The word written after every count of bars: "akdaily" 天, "akweekly" 周, "akmonthly" 月,
// "5" (5"), "15" (15"), "30" (30"), "60" 小时, any other kind the empty text.
std::string UnitWord(std::string_view period_kind);

// The records' own date form yyyy-MM-dd, read at once; false for any other text or a day that
// does not exist. Inline, as ReadRecordDate: they run once per record on the analysis's hot path.
inline bool ReadPlainRecordDate(std::string_view text, Date& date) {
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
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4, y) && digits(5, 2, m) && digits(8, 2, d)) {
        constexpr int kMonthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        if (y < 1 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m] || (m == 2 && d == 29 && !leap)) return false;
        date = Date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                    std::chrono::day{static_cast<unsigned>(d)}};
        return true;
    }
    return false;
}

// Field 0 of a record read as a date (yyyy-MM-dd, or what ParseDate takes); Error otherwise.
inline Date ReadRecordDate(std::string_view text) {
    if (Date date; ReadPlainRecordDate(text, date)) return date;
    if (const auto date = ParseDate(text)) return *date;
    throw Error("不是有效的日期：" + std::string(text));
}

// A history record cut at "," by the rules of SplitText, as views into the record.
using RecordFields = std::vector<std::string_view>;
void SplitRecord(std::string_view record, RecordFields& fields);

// Field `index` read as a number and rounded to two decimals, as every bar value is read.
// Error when the field is missing or is no number.
[[noreturn]] void ThrowFieldMissing(std::size_t index);
inline double ReadBarValue(const RecordFields& fields, std::size_t index) {
    if (index >= fields.size()) ThrowFieldMissing(index);
    return ReadRoundedTwoDecimals(fields[index]);
}

// The closes of a history, each read once, when first needed.
class BarSeries {
public:
    struct CloseValue {
        double value = 0;         // field 3 read as a number, without rounding
        double rounded = 0;       // rounded to two decimals
        std::int64_t cents = 0;   // the rounded close in cents, when `exact`
        bool exact = false;       // |rounded| < 10^13: the cents sum exactly
    };

    explicit BarSeries(const StringList& history);

    int Count() const { return static_cast<int>(closes_.size()); }

    // The closes of the positions first..last (first <= last, both in range), read where not yet
    // read, in the order of the positions. Error for a record without a readable close.
    const CloseValue* Closes(int first, int last);

    // Reads the close of `position` from `text`, its record's field 3 already cut out, unless
    // it has been read. Error when it is no number.
    void ReadClose(int position, std::string_view text);

    // The sum in cents of the closes of first..last, all read and exact. The walk asks for the
    // same windows one bar newer each time, so a window's sum is carried from the one before.
    std::int64_t CentsSum(int first, int last);

    // True while every close read so far fits the exact sums.
    bool AllCentsExact() const { return all_exact_; }

    // One close, unrounded and rounded to two decimals.
    double Close(int position) { return Known(position) ? At(position).value : Closes(position, position)->value; }
    double RoundedClose(int position) {
        return Known(position) ? At(position).rounded : Closes(position, position)->rounded;
    }

private:
    bool Known(int position) const { return position >= read_first_ && position <= read_last_; }
    const CloseValue& At(int position) const { return closes_[static_cast<std::size_t>(position)]; }
    void Read(int position);
    void Store(int position, std::string_view text);

    const StringList& history_;
    std::vector<CloseValue> closes_;
    std::vector<bool> read_;
    bool all_exact_ = true;
    struct WindowSum {
        int first = -1;
        int last = -1;
        std::int64_t cents = 0;
    };
    std::array<WindowSum, 4> sums_{};  // the windows summed last, the oldest replaced first
    std::size_t next_sum_ = 0;
    int read_first_ = 0;  // a range of positions known to be read (empty while first > last)
    int read_last_ = -1;
};

struct MovingAverages {
    double first = 0;
    double second = 0;
    double third = 0;
};

// Averages of the rounded closes over w1, w2 and w3 bars ending at `position` and reaching
// back in time, cut at the oldest record: exact sum ÷ count, rounded to 2 decimals.
// Error for an empty history, or windows not in increasing order from 1.
MovingAverages WindowAverages(BarSeries& history, int position, int w1, int w2, int w3);
MovingAverages WindowAverages(const StringList& history, int position, int w1, int w2, int w3);

// The run count after one more bar: +n up for n bars, -n down for n bars, equal values
// continuing the present direction (+1 from 0).
inline int NextRun(int previous, double reference, double current) {
    int step = 0;
    if (current > reference) {
        step = 1;
    } else if (current < reference) {
        step = -1;
    } else {
        step = previous < 0 ? -1 : 1;
    }
    if ((previous > 0 && step > 0) || (previous < 0 && step < 0)) return previous + step;
    return step;
}

}  // namespace qelvaro
