#pragma once
// Sina's answers: the real-time quotes of hq.sinajs.cn, the list pages of
// Market_Center.getHQNodeData and the daily K line of CN_MarketData.getKLineData.
//
// Units: hq volume in shares (STAR too), amount in yuan; node data volume in shares, amount in
// yuan, mktcap / nmc (total / float market value) in 万元 → 亿元; K line volume in shares.
// No turnover, 量比 or amplitude in the hq answer, no 量比 or amplitude in the node data, only
// OHLC and volume in the K line.
#include <string_view>
#include <vector>

#include "market/sources/records.h"

namespace qelvaro::sources {

// The quotes of an hq answer (`var hq_str_sh600000="浦发银行,9.590,…";` lines), in the answer's
// order; empty entries (unknown codes) are passed over. A quote is traded when its status (idx 32)
// is "00" and its volume above 0. A line cut short of the date and time (idx 31), or a number that
// does not read, throws Error.
std::vector<Quote> ReadSinaQuotes(std::string_view answer, AnswerEncoding encoding = AnswerEncoding::kGbk);

// The rows of a getHQNodeData answer (a JSON array of objects; numbers as numbers or strings).
// Its ticktime has no date: the quotes carry no time. Error for anything but an array of rows with
// symbol and name, or a number that does not read.
std::vector<Quote> ReadSinaNodeData(std::string_view answer);

// The rows of a getKLineData answer, oldest first: a JSON array of {day, open, high, low, close,
// volume}, or the openapi form {"result":{"status":{"code":0},"data":[…]}}. "null" (no data for the
// symbol), another status, or a row without those members throws Error.
DailySeries ReadSinaDailyKline(std::string_view answer);

}  // namespace qelvaro::sources
