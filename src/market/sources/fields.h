#pragma once
// Reading the fields of an answer: numbers scaled exactly into the records' units, dates and
// times, the lines `prefix<symbol>="<value>"` of the script-style answers. Every failure throws
// Error with the source's name and the field in its message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "market/sources/records.h"

namespace qelvaro::sources {

// `text` as a number times 10^`power` (-8..8). A decimal text of at most 15 digits is scaled on
// its digits, so that "138620.99" 万元 gives exactly 1386209900 yuan and "9.590" the double of
// 9.59; other number texts ("3.69e+11") are read and multiplied. Throws Error
// "<source>应答中的<what>不是有效的数字：<text>" for any other text.
double ReadScaled(std::string_view text, int power, std::string_view source, std::string_view what);

// The same, but empty for the empty text and "-" (no trade, not given).
std::optional<double> ReadScaledOptional(std::string_view text, int power, std::string_view source,
                                         std::string_view what);

// "yyyy-MM-dd" (or yyyyMMdd); Error "<source>应答中的日期无法识别：<text>" otherwise.
Date ReadAnswerDate(std::string_view text, std::string_view source);

// The answer as UTF-8.
std::string AnswerText(std::string_view answer, AnswerEncoding encoding);

// One line `<prefix><symbol>="<value>"` (ended by `;` or not).
struct AssignedLine {
    std::string_view symbol;
    std::string_view value;
};
// The lines of `text` that begin with `prefix`, in order; blank lines are passed over. A line
// without its quoted value (cut short) throws Error "<source>应答的格式无法识别：<line>".
std::vector<AssignedLine> ReadAssignedLines(std::string_view text, std::string_view prefix, std::string_view source);

// The market ("sh", "sz", "bj") and six-digit code of a symbol such as "sh600000"; Error for
// anything else.
void SplitSymbol(std::string_view symbol, std::string& market, std::string& code, std::string_view source);

// The exchange of a six-digit code: "sh" for 5/6/9 (SH stocks, funds, B shares), "bj" for
// 4/8/92, "sz" otherwise.
std::string MarketOfCode(std::string_view code);

// Shares per unit of a quote's or K line's volume: 1 for STAR (sh688/sh689), else 100 (lots).
int SharesPerVolumeUnit(std::string_view market, std::string_view code);

}  // namespace qelvaro::sources
