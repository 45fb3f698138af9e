#pragma once
// Eastmoney's answers: the list pages of push2 clist/get (and ulist.np/get, same fields) and the
// daily K line of push2his kline/get. JSON, or JSONP when the request gave a callback.
//
// Units: f5 volume in lots (STAR too) → shares; f6 amount, f20/f21 market values in yuan
// (market values → 亿元). Prices and percents are decimals when the request asked fltt=2;
// without it they are integers: price × 10^f1 and percent × 100.
// K line columns (fields2=f51…f61): date, open, close, high, low, volume (lots), amount (yuan),
// amplitude %, change %, change, turnover % — the close is the second number, not the fourth.
#include <string_view>

#include "market/sources/records.h"

namespace qelvaro::sources {

// How the list answer writes prices and percents: as the request's fltt asked.
enum class EastmoneyNumbers {
    kDecimal,  // fltt=2
    kScaled,   // no fltt: price × 10^f1, percent and ratio × 100 (the rows must carry f1)
};

// The rows of a clist or ulist answer ("diff" an array, or an object keyed "0", "1", …, in that
// order) and data.total. A row needs f12 (code) and f14 (name); every other field may be missing,
// and "-" (no trade) reads as missing. An answer with rc other than 0, without data, or with a
// field that does not read throws Error.
QuotePage ReadEastmoneyQuoteList(std::string_view answer, EastmoneyNumbers numbers = EastmoneyNumbers::kDecimal);

// The daily rows of a kline answer, oldest first, with the code, the name and the close before
// the first row (preKPrice). Which adjustment the rows have is the request's fqt (0: none); the
// answer does not say. rc other than 0 ("rc=100", a bad request), data null (an unknown or
// delisted code), or a row with fewer than eleven columns throws Error.
DailySeries ReadEastmoneyDailyKline(std::string_view answer);

}  // namespace qelvaro::sources
