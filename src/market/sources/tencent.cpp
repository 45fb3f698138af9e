/*
 * Turns Tencent answers into the shared Quote and DailySeries records. ReadTencentQuotes decodes
 * the answer and walks its `v_` assignment lines. It splits each value on "~" and passes A-share
 * lines to ReadQuote, which reads fields by index and converts volume and amount units.
 * ReadTencentDailyKline strips an optional `name=` prefix, parses the JSON, and reads the symbol's
 * unadjusted day rows. Volume is scaled to shares and amount to yuan.
 */
#include "market/sources/tencent.h"

#include "core/error.h"
#include "core/text.h"
#include "market/sources/fields.h"
#include "market/sources/json.h"

namespace qelvaro::sources {
namespace {

constexpr std::string_view kSource = "腾讯";
// ReadQuote reads f[49] without a guard, so ReadTencentQuotes requires at least this many fields
// before calling it.
constexpr std::size_t kQuoteFieldsRead = 50;  // through idx 49, 量比

// idx 30, "yyyyMMddhhmmss" Beijing time.
std::optional<LocalDateTime> QuoteTime(std::string_view text) {
    // Anything but exactly fourteen digits gives no time rather than an error.
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const Date date = ReadAnswerDate(text.substr(0, 8), kSource);
    const auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    // For example, the last six digits "093001" give 9·3600 + 30·60 + 1 = 34201 seconds.
    const int seconds = two(8) * 3600 + two(10) * 60 + two(12);
    // Digits alone allow values up to 99:99:99; anything reaching 24:00:00 is dropped as no time.
    if (seconds >= 86400) return std::nullopt;
    return LocalDateTime{date, seconds};
}

// Expects f to hold at least kQuoteFieldsRead fields. Field 2 must equal the code taken from the
// line's symbol before anything else is read.
Quote ReadQuote(const AssignedLine& line, const StringList& f) {
    Quote q;
    SplitSymbol(line.symbol, q.market, q.code, kSource);
    if (f[2] != q.code) throw Error("腾讯应答中的代码与行名不符：" + std::string(line.symbol));
    q.name = f[1];
    const auto number = [&](std::size_t i, int power = 0) { return ReadScaled(f[i], power, kSource, "字段" + std::to_string(i)); };
    const auto optional = [&](std::size_t i, int power = 0) {
        return ReadScaledOptional(f[i], power, kSource, "字段" + std::to_string(i));
    };
    q.price = number(3);
    q.previous_close = number(4);
    q.open = number(5);
    q.high = number(33);
    q.low = number(34);
    // The volume unit depends on market and code; for example, 1234 at 100 shares a unit becomes
    // 123400 shares.
    const int shares_per_unit = SharesPerVolumeUnit(q.market, q.code);
    q.volume = number(6) * shares_per_unit;
    // idx 35 "price/volume/amount" has the amount in yuan; idx 37 only in 万元.
    StringList parts;
    SplitText(f[35], "/", parts);
    // Prefers the exact yuan amount in field 35's third part. With any other part count, it falls
    // back to field 37 in 万元 scaled by 10^4, so "1234.5" gives 12345000 yuan.
    q.amount = parts.size() == 3 ? ReadScaled(parts[2], 0, kSource, "字段35的成交额") : number(37, 4);
    q.change_percent = optional(32);
    q.turnover_percent = optional(38);
    q.amplitude_percent = optional(43);
    q.float_value = optional(44);
    q.total_value = optional(45);
    q.volume_ratio = optional(49);
    q.time = QuoteTime(f[30]);
    const std::string& status = f[40];
    // Traded needs a positive volume and a field-40 status that is neither "S" nor "D". q.volume
    // was set above, so the dereference has a value.
    q.traded = *q.volume > 0 && status != "S" && status != "D";
    return q;
}

}  // namespace

std::vector<Quote> ReadTencentQuotes(std::string_view answer, AnswerEncoding encoding) {
    const std::string text = AnswerText(answer, encoding);
    std::vector<Quote> quotes;
    StringList fields;
    for (const AssignedLine& line : ReadAssignedLines(text, "v_", kSource)) {
        if (line.symbol == "pv_none_match") continue;
        SplitText(line.value, "~", fields);
        // Market tags other than 1, 51 and 62 are skipped. An empty split falls through to the
        // field-count check and throws.
        if (!fields.empty() && fields[0] != "1" && fields[0] != "51" && fields[0] != "62") continue;  // HK, US
        if (fields.size() < kQuoteFieldsRead) {
            throw Error("腾讯应答中" + std::string(line.symbol) + "的字段不足（" + std::to_string(fields.size()) + "个）");
        }
        quotes.push_back(ReadQuote(line, fields));
    }
    return quotes;
}

DailySeries ReadTencentDailyKline(std::string_view answer, std::string_view symbol) {
    // With `_var=name` the answer is `name={...}`.
    if (const auto first = answer.find_first_not_of(" \t\r\n"); first != std::string_view::npos && answer[first] != '{') {
        const auto equals = answer.find('=');
        if (equals != std::string_view::npos) answer = answer.substr(equals + 1);
    }
    const JsonValue document = ParseJson(answer);
    const JsonValue* code = document.Find("code");
    // "code" must be present and read exactly "0"; a missing code is reported as "无".
    if (code == nullptr || code->text != "0") {
        throw Error("腾讯日线应答出错（code=" + (code != nullptr ? code->text : std::string("无")) + "）");
    }
    const JsonValue* data = document.Find("data");
    // data → symbol → "day" must each exist, and "day" must be an array; no other day key is read.
    const JsonValue* stock = data != nullptr ? data->Find(symbol) : nullptr;
    const JsonValue* days = stock != nullptr ? stock->Find("day") : nullptr;
    if (days == nullptr || !days->IsArray()) throw Error("腾讯日线应答中没有" + std::string(symbol) + "的不复权日线");

    DailySeries series;
    std::string market;
    SplitSymbol(symbol, market, series.code, kSource);
    const int shares_per_unit = SharesPerVolumeUnit(market, series.code);
    // "prec" and the quote-block name are both optional; when absent, previous_close and name stay
    // unset.
    if (const JsonValue* prec = stock->Find("prec"); prec != nullptr && prec->IsScalarText()) {
        series.previous_close = ReadScaledOptional(prec->text, 0, kSource, "prec");
    }
    if (const JsonValue* qt = stock->Find("qt"); qt != nullptr) {
        // The name is the second element of qt[symbol], matching field 1 of a quote line.
        if (const JsonValue* quote = qt->Find(symbol); quote != nullptr && quote->IsArray() && quote->items.size() > 1) {
            series.name = quote->items[1].text;
        }
    }
    for (const JsonValue& row : days->items) {
        const std::size_t n = row.items.size();
        // Rows of 6 or 7 elements carry no turnover or amount. Rows of 8 elements, or fewer than
        // 6, throw, as does any row that is not an array.
        const bool newer = n >= 9;  // date, open, close, high, low, volume, {}, turnover, amount, …
        if (!row.IsArray() || !(newer || n == 6 || n == 7)) {
            throw Error("腾讯日线应答中有一行的字段个数不对（" + std::to_string(n) + "个）");
        }
        // Each element used must be scalar text; the object at index 6 is never read.
        const auto text = [&](std::size_t i, std::string_view what) -> const std::string& {
            if (!row.items[i].IsScalarText()) throw Error("腾讯日线应答中的" + std::string(what) + "不是文本");
            return row.items[i].text;
        };
        DailyRow r;
        r.date = ReadAnswerDate(text(0, "日期"), kSource);
        r.open = ReadScaled(text(1, "开盘价"), 0, kSource, "开盘价");
        r.close = ReadScaled(text(2, "收盘价"), 0, kSource, "收盘价");
        r.high = ReadScaled(text(3, "最高价"), 0, kSource, "最高价");
        r.low = ReadScaled(text(4, "最低价"), 0, kSource, "最低价");
        r.volume = ReadScaled(text(5, "成交量"), 0, kSource, "成交量") * shares_per_unit;
        if (newer) {
            r.turnover_percent = ReadScaled(text(7, "换手率"), 0, kSource, "换手率");
            // The amount comes from 万元 by power 4, so "12.5" gives 125000 yuan.
            r.amount = ReadScaled(text(8, "成交额"), 4, kSource, "成交额");
        }
        series.rows.push_back(r);
    }
    return series;
}

}  // namespace qelvaro::sources
