#pragma once
// Tencent's answers: the quote batch of qt.gtimg.cn and the daily K line of newfqkline (and the
// older fqkline).
//
// Units as Tencent writes them, and what the records make of them:
//   quote idx 6 volume      lots (100 shares), but shares for STAR (sh688/sh689) → shares
//   quote idx 35 "p/v/a"    its third part is the amount in yuan (exact)  → amount
//   quote idx 37 amount     万元 (rounded), read only when idx 35 has none → yuan
//   quote idx 44 / 45       float / total market value in 亿元 (44 is the float one)
//   K line volume           lots (STAR: shares, as the quote) → shares
//   K line amount (idx 8)   万元 → yuan
#include <string_view>
#include <vector>

#include "market/sources/records.h"

namespace qelvaro::sources {

// The A-share quotes of a qt.gtimg.cn answer (`v_sh600000="1~浦发银行~600000~…";` lines), in
// the answer's order. Lines of other markets (HK, US) and of unknown codes (`v_pv_none_match`)
// are passed over. A line cut short of the fields read (through 量比, idx 49), a number that does
// not read, or a line of another form throws Error.
std::vector<Quote> ReadTencentQuotes(std::string_view answer, AnswerEncoding encoding = AnswerEncoding::kGbk);

// The unadjusted daily rows (key "day") of a newfqkline or fqkline answer for `symbol`
// ("sh600000"), oldest first, with the previous close before the first row ("prec") and the name
// from the answer's quote block where it has one. newfqkline rows (date, open, close, high, low,
// volume, {}, turnover %, amount 万元, …) give turnover and amount; the older six-element rows
// (date, open, close, high, low, volume) do not. An answer with a code other than 0, without
// the symbol's unadjusted rows, or with a row of another length throws Error.
DailySeries ReadTencentDailyKline(std::string_view answer, std::string_view symbol);

}  // namespace qelvaro::sources
