#pragma once
// The one place where a live source's records become what the analysis reads today: the history
// record of 14 comma-separated fields (core/daily_bar.h), newest first, and today's bar from a
// real-time quote.
//
// Each field of a record, and where it comes from:
//   date, code, name      the row's date; the caller's code and name (a ',' in a name becomes '，')
//   TCLOSE HIGH LOW TOPEN the row's prices as the answer wrote them (the double of the text)
//   LCLOSE                the exchange's previous close where the row has it (a quote, or
//                         close − change on an Eastmoney row); else the previous row's close; for
//                         the oldest row the answer's close before it (Eastmoney preKPrice,
//                         Tencent prec). An oldest row without any is left out. On an ex-dividend
//                         day the previous row's close is not the exchange's previous close:
//                         only Eastmoney rows and quotes carry that one.
//   CHG                   close − previous close, exact in thousandths of a yuan
//   PCHG                  the row's own change % where the answer gives it, else
//                         CHG × 100 ÷ LCLOSE rounded to two decimals
//   TURNOVER              the row's own turnover % where the answer gives it, else volume ÷ float
//                         shares × 100 rounded to two decimals, with the caller's float shares;
//                         without them such a row cannot be completed (Error)
//   VOTURNOVER            volume in shares
//   VATURNOVER            amount in yuan; 0 where the answer has none (Sina's K line), as the old
//                         history service's missing values were read
//   MCAP                  float market value in yuan, rounded to the yuan: close × float shares,
//                         the caller's float shares where given, else the row's volume ÷ turnover
//                         (turnover has two decimals: about 1 % off on quiet days), else those of
//                         the nearest row that has them; 0 when no row has any
#include <optional>
#include <string>

#include "core/daily_bar.h"
#include "core/text.h"
#include "market/sources/records.h"

namespace qelvaro::sources {

// What a history record needs beyond a source's rows.
struct HistoryIdentity {
    std::string code;  // six digits
    std::string name;
    std::optional<double> float_shares;  // today's float shares (FloatShares of a quote), if known
};

// The history records of `series`, newest first, as the old daily-history service gave them after
// the loader's cleaning (ReadDailyBars reads them). Throws Error for a row that cannot be completed.
StringList HistoryRecords(const DailySeries& series, const HistoryIdentity& identity);

// ReadDailyBars(HistoryRecords(series, identity)), the same bars, without writing and reading the
// records' text for the usual numbers (whole numbers, thousandths and ten-thousandths); a record
// holding any other number is written and read as before. Throws the same Errors.
DailyHistory HistoryBars(const DailySeries& series, const HistoryIdentity& identity);

// Today's bar from a real-time quote: its date, prices, volume, amount, the exchange's previous
// close, change % and turnover where the quote has them. Nothing when the quote has no time, was
// not traded, or lacks a price, the open, high, low, previous close or volume.
std::optional<DailyRow> QuoteDailyRow(const Quote& quote);

// A quote's float shares: float value (亿元) × 1e8 ÷ price, rounded to the share; nothing without
// both or at a price of 0.
std::optional<double> FloatShares(const Quote& quote);

// A number as the records write it: the shortest decimal text that reads back as `value`, never in
// exponent form and never "-0".
std::string RecordNumber(double value);

}  // namespace qelvaro::sources
