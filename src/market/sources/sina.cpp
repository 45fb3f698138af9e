/*
 * Reads three kinds of Sina answer into the common records: the hq_str quote lines, the JSON array
 * of a market list page, and the daily K line. The K line comes either as a bare array or inside a
 * result object with a status code. Each reader throws Error on any row it cannot read; only an
 * empty quote line, the answer for an unknown code, is passed over.
 */
#include "market/sources/sina.h"

#include "core/error.h"
#include "core/text.h"
#include "market/sources/fields.h"
#include "market/sources/json.h"

namespace qelvaro::sources {
namespace {

constexpr std::string_view kSource = "新浪";
constexpr std::size_t kQuoteFieldsRead = 32;  // through idx 31, the time

// The text of member `name`, a number or a string; empty when missing or null.
std::string_view MemberText(const JsonValue& row, const char* name) {
    const JsonValue* value = row.Find(name);
    if (value == nullptr || value->IsNull()) return {};
    if (!value->IsScalarText()) throw Error("新浪应答中的" + std::string(name) + "不是数字或文本");
    return value->text;
}

}  // namespace

std::vector<Quote> ReadSinaQuotes(std::string_view answer, AnswerEncoding encoding) {
    const std::string text = AnswerText(answer, encoding);
    std::vector<Quote> quotes;
    StringList f;
    for (const AssignedLine& line : ReadAssignedLines(text, "var hq_str_", kSource)) {
        if (line.value.empty()) continue;  // an unknown code
        SplitText(line.value, ",", f);
        // Fields are taken by position (0 name, 1 open, 2 previous close, 3 price, 4 high, 5 low,
        // 8 volume, 9 amount, 30 date, 31 time), so a line with fewer than 32 fields cannot be
        // read.
        if (f.size() < kQuoteFieldsRead) {
            throw Error("新浪应答中" + std::string(line.symbol) + "的字段不足（" + std::to_string(f.size()) + "个）");
        }
        const auto number = [&](std::size_t i) { return ReadScaled(f[i], 0, kSource, "字段" + std::to_string(i)); };
        Quote q;
        SplitSymbol(line.symbol, q.market, q.code, kSource);
        q.name = f[0];
        q.open = number(1);
        q.previous_close = number(2);
        q.price = number(3);
        q.high = number(4);
        q.low = number(5);
        q.volume = number(8);
        q.amount = number(9);
        const auto seconds = ParseTimeOfDay(f[31]);
        if (!seconds) throw Error("新浪应答中的时间无法识别：" + f[31]);
        q.time = LocalDateTime{ReadAnswerDate(f[30], kSource), *seconds};
        // A line without field 32 is read as status "00" and counts as traded whenever its volume
        // is above 0; any other status marks it not traded.
        const std::string status = f.size() > 32 ? f[32] : "00";
        q.traded = status == "00" && *q.volume > 0;
        quotes.push_back(std::move(q));
    }
    return quotes;
}

std::vector<Quote> ReadSinaNodeData(std::string_view answer) {
    const JsonValue document = ParseJson(answer);
    if (!document.IsArray()) throw Error("新浪行情列表应答不是数组");
    std::vector<Quote> quotes;
    for (const JsonValue& row : document.items) {
        if (!row.IsObject()) throw Error("新浪行情列表应答中有一行不是对象");
        const auto number = [&](const char* name, int power = 0) {
            return ReadScaledOptional(MemberText(row, name), power, kSource, name);
        };
        Quote q;
        SplitSymbol(MemberText(row, "symbol"), q.market, q.code, kSource);
        q.name = std::string(MemberText(row, "name"));
        // Numbers may be missing here, but a row without a name is refused.
        if (q.name.empty()) throw Error("新浪行情列表应答中" + q.code + "没有名称");
        q.price = number("trade");
        q.previous_close = number("settlement");
        q.open = number("open");
        q.high = number("high");
        q.low = number("low");
        q.volume = number("volume");
        q.amount = number("amount");
        q.change_percent = number("changepercent");
        q.turnover_percent = number("turnoverratio");
        // Only the market values are read with power -4, to reach the 亿元 unit of Quote's value
        // fields.
        q.float_value = number("nmc", -4);
        q.total_value = number("mktcap", -4);
        q.traded = q.volume.has_value() && *q.volume > 0;
        quotes.push_back(std::move(q));
    }
    return quotes;
}

DailySeries ReadSinaDailyKline(std::string_view answer) {
    const JsonValue document = ParseJson(answer);
    const JsonValue* rows = &document;
    // An object answer must carry result.status.code equal to the text "0". Its rows are then
    // result.data, and a missing data member falls to the no-data error below.
    if (document.IsObject()) {
        const JsonValue* result = document.Find("result");
        const JsonValue* status = result != nullptr ? result->Find("status") : nullptr;
        const JsonValue* code = status != nullptr ? status->Find("code") : nullptr;
        if (code == nullptr || code->text != "0") throw Error("新浪日线应答出错（status）");
        rows = result->Find("data");
    }
    if (rows == nullptr || rows->IsNull()) throw Error("新浪日线应答没有数据，代码可能不存在");
    if (!rows->IsArray()) throw Error("新浪日线应答不是数组");
    DailySeries series;
    for (const JsonValue& row : rows->items) {
        if (!row.IsObject()) throw Error("新浪日线应答中有一行不是对象");
        // Unlike the list reader, each of these members is required. Amount, turnover and the
        // change fields stay empty, as do the series' code and name.
        const auto number = [&](const char* name) {
            const std::string_view text = MemberText(row, name);
            if (text.empty()) throw Error("新浪日线应答中有一行缺少" + std::string(name));
            return ReadScaled(text, 0, kSource, name);
        };
        DailyRow r;
        r.date = ReadAnswerDate(MemberText(row, "day"), kSource);
        r.open = number("open");
        r.high = number("high");
        r.low = number("low");
        r.close = number("close");
        r.volume = number("volume");
        series.rows.push_back(r);
    }
    return series;
}

}  // namespace qelvaro::sources
