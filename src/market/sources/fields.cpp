/*
 * Turns the text fields of quote-service answers into values: numbers scaled exactly into the
 * records' units, dates in two spellings, GBK answers into UTF-8, the `prefix<symbol>="<value>"`
 * lines of script-style answers, and the market and code parts of stock symbols. Each reader works
 * only on its own arguments and keeps no state between calls. A field that does not read throws
 * Error with the source's name in the message.
 */
#include "market/sources/fields.h"

#include "core/daily_bar.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/numbers.h"
#include "core/text.h"

namespace qelvaro::sources {
namespace {

// Divisors for the exact path of ReadScaled, where the exponent test keeps the index at 22 or
// below.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};  // all exact

[[noreturn]] void NoNumber(std::string_view text, std::string_view source, std::string_view what) {
    throw Error(std::string(source) + "应答中的" + std::string(what) + "不是有效的数字：" + std::string(text));
}

}  // namespace

double ReadScaled(std::string_view text, int power, std::string_view source, std::string_view what) {
    // The range check keeps kPow10[power] and kPow10[-power] in the fallback paths inside the
    // table.
    if (power < -8 || power > 8) throw Error("ReadScaled: power out of range");
    ShortDecimal d;
    if (ReadShortDecimal(text, d)) {
        // digits × 10^(power − decimals): an integer times a power of ten stays exact below 2^53,
        // and a quotient of two exact doubles is the correctly rounded decimal.
        const int exponent = power - d.decimals;
        double value = 0;
        // The bound is tested before the product is formed, so digits × 10^exponent stays below
        // 2^53 and the integer multiply cannot overflow.
        if (exponent >= 0 && d.digits < kTwo53 / kPow10Int[exponent]) {
            value = static_cast<double>(d.digits * kPow10Int[exponent]);
        } else if (exponent < 0 && exponent >= -22 && d.digits < kTwo53) {
            value = static_cast<double>(d.digits) / kPow10[-exponent];
        } else {
            // Neither exact path fits, because there are too many digits or the exponent is below
            // −22. The value then takes two rounded steps, so its last bit may differ from the
            // correctly rounded decimal.
            value = static_cast<double>(d.digits) / kPow10[d.decimals];
            value = power >= 0 ? value * kPow10[power] : value / kPow10[-power];
        }
        // The sign is applied last and only to a nonzero value, so "-0" and "-0.00" give plain 0,
        // not −0.
        return d.negative && value != 0 ? -value : value;
    }
    // Texts that ShortDecimal did not take are refused here when they are empty or begin with '+'
    // or a blank, before ParseNumber sees them. The others, such as "3.69e+11", go to ParseNumber
    // and are scaled by one multiply or divide, not on their digits.
    if (text.empty() || text.front() == '+' || text.front() == ' ') NoNumber(text, source, what);
    const auto value = ParseNumber(text);
    if (!value) NoNumber(text, source, what);
    return power >= 0 ? *value * kPow10[power] : *value / kPow10[-power];
}

std::optional<double> ReadScaledOptional(std::string_view text, int power, std::string_view source,
                                         std::string_view what) {
    // Both the empty text and "-" mean no value. Any other text must read, or ReadScaled throws.
    if (text.empty() || text == "-") return std::nullopt;
    return ReadScaled(text, power, source, what);
}

Date ReadAnswerDate(std::string_view text, std::string_view source) {
    Date date{};
    if (ReadPlainRecordDate(text, date)) return date;
    // An eight-character yyyyMMdd is rewritten as yyyy-MM-dd and checked by the same reader, so
    // both spellings pass one set of checks.
    if (text.size() == 8) {
        const std::string dashed =
            std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" + std::string(text.substr(6, 2));
        if (ReadPlainRecordDate(dashed, date)) return date;
    }
    throw Error(std::string(source) + "应答中的日期无法识别：" + std::string(text));
}

std::string AnswerText(std::string_view answer, AnswerEncoding encoding) {
    return encoding == AnswerEncoding::kGbk ? GbkToUtf8(answer) : std::string(answer);
}

// The views in the result point into `text`, which must outlive them. Every non-blank line must
// begin with `prefix`; any other line throws, not only a cut-short one.
std::vector<AssignedLine> ReadAssignedLines(std::string_view text, std::string_view prefix, std::string_view source) {
    std::vector<AssignedLine> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        const auto fail = [&] { throw Error(std::string(source) + "应答的格式无法识别：" + std::string(line.substr(0, 80))); };
        if (line.substr(0, prefix.size()) != prefix) fail();
        // Example with prefix "v_": `v_sh600000="abc";` gives symbol "sh600000" and value "abc".
        // `v_x="";` passes the length test, because last is exactly equals + 3, and gives an empty
        // value.
        const auto equals = line.find("=\"");
        auto last = line.size();
        // One trailing ';' is left out of the value; the closing quote must come right before it.
        if (line.back() == ';') --last;
        if (equals == std::string_view::npos || last < equals + 3 || line[last - 1] != '"') fail();
        lines.push_back({line.substr(prefix.size(), equals - prefix.size()), line.substr(equals + 2, last - 1 - equals - 2)});
    }
    return lines;
}

void SplitSymbol(std::string_view symbol, std::string& market, std::string& code, std::string_view source) {
    // Exactly eight characters, with six digits after a lowercase two-letter market. "SH600000"
    // and "sh60000" both throw.
    const bool digits = symbol.size() == 8 && symbol.substr(2).find_first_not_of("0123456789") == std::string_view::npos;
    const std::string_view prefix = symbol.substr(0, 2);
    if (!digits || (prefix != "sh" && prefix != "sz" && prefix != "bj")) {
        throw Error(std::string(source) + "应答中的股票代码无法识别：" + std::string(symbol));
    }
    market = std::string(prefix);
    code = std::string(symbol.substr(2));
}

std::string MarketOfCode(std::string_view code) {
    // "92" is tested before "9", so "920…" codes go to bj while other codes beginning with 9 go to
    // sh.
    if (code.starts_with("92") || code.starts_with("4") || code.starts_with("8")) return "bj";
    if (code.starts_with("5") || code.starts_with("6") || code.starts_with("9")) return "sh";
    return "sz";
}

int SharesPerVolumeUnit(std::string_view market, std::string_view code) {
    return market == "sh" && (code.starts_with("688") || code.starts_with("689")) ? 1 : 100;
}

}  // namespace qelvaro::sources
