/*
 * Turns the source's JSON or JSONP answers into quote pages and daily series. Both readers strip
 * any JSONP wrapper, parse the text and go through AnswerData, which requires rc "0" and an object
 * under data. ReadRow reads one quote row by its numbered field keys. It scales each number by a
 * power of ten, which depends on whether the answer gave the numbers as decimals or as scaled
 * integers with a per-row decimal count in f1. The kline reader splits each line into at least 11
 * comma-separated columns in a fixed order.
 */
#include "market/sources/eastmoney.h"

#include <algorithm>
#include <chrono>

#include "core/error.h"
#include "core/text.h"
#include "market/sources/fields.h"
#include "market/sources/json.h"

namespace qelvaro::sources {
namespace {

constexpr std::string_view kSource = "东方财富";

// The document of an answer with rc 0 and its data; Error otherwise.
const JsonValue& AnswerData(const JsonValue& document) {
    const JsonValue* rc = document.Find("rc");
    // rc is compared as text, so a missing rc and any code but "0" both throw; the message shows
    // the code, or 无 when there is none.
    if (rc == nullptr || rc->text != "0") {
        throw Error("东方财富应答出错（rc=" + (rc != nullptr ? rc->text : std::string("无")) + "）");
    }
    const JsonValue* data = document.Find("data");
    // A null or non-object data gets its own message, naming an unknown or delisted code as a
    // likely cause.
    if (data == nullptr || !data->IsObject()) throw Error("东方财富应答没有数据（data 为空），代码可能不存在或已退市");
    return *data;
}

// f124, Unix seconds, as Beijing time.
LocalDateTime BeijingTime(double unix_seconds) {
    // Adds eight hours and floors to whole days, so that times before 1970 land on the right day.
    // E.g. -1 s becomes 28799 s, which is day 0 at 07:59:59; 1700000000 s gives day 19676 and
    // 22400 s, 06:13:20.
    const auto seconds = static_cast<std::int64_t>(unix_seconds) + 8 * 3600;
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const Date date{std::chrono::sys_days{std::chrono::days{days}}};
    return {date, static_cast<int>(seconds - days * 86400)};
}

Quote ReadRow(const JsonValue& row, EastmoneyNumbers numbers) {
    const auto text = [&](const char* field) -> std::string_view {
        const JsonValue* value = row.Find(field);
        // A missing field and a JSON null both read as empty text; an object or array throws.
        if (value == nullptr || value->IsNull()) return {};
        if (!value->IsScalarText()) throw Error("东方财富应答中的" + std::string(field) + "不是数字或文本");
        return value->text;
    };
    const auto number = [&](const char* field, int power) { return ReadScaledOptional(text(field), power, kSource, field); };
    Quote q;
    q.code = std::string(text("f12"));
    q.name = std::string(text("f14"));
    // One row without a six-digit code or a name fails the whole page rather than being skipped.
    if (q.code.size() != 6 || q.code.find_first_not_of("0123456789") != std::string::npos || q.name.empty()) {
        throw Error("东方财富应答中有一行缺少代码或名称：" + q.code);
    }
    const std::string_view market = text("f13");
    // f13 "1" means Shanghai; otherwise the code itself decides between bj and sz.
    q.market = market == "1" ? "sh" : MarketOfCode(q.code) == "bj" ? "bj" : "sz";

    int price_power = 0;
    int percent_power = 0;
    if (numbers == EastmoneyNumbers::kScaled) {
        const std::string_view decimals = text("f1");
        // In scaled mode, prices are integers with f1 decimal places and percentages are
        // hundredths. E.g. f1 "2" and f2 "1234" give a power of -2, so 12.34. Otherwise every
        // power stays 0.
        if (decimals.size() != 1 || decimals[0] < '0' || decimals[0] > '4') {
            throw Error("东方财富应答未按 fltt=2 给出小数，且缺少价格小数位（f1）");
        }
        price_power = -(decimals[0] - '0');
        percent_power = -2;
    }
    q.price = number("f2", price_power);
    q.change_percent = number("f3", percent_power);
    // Volume is scaled by 10^2, turning lots into shares; f20 and f21 are scaled by 10^-8 into 亿元.
    q.volume = number("f5", 2);
    q.amount = number("f6", 0);
    q.amplitude_percent = number("f7", percent_power);
    q.turnover_percent = number("f8", percent_power);
    q.volume_ratio = number("f10", percent_power);
    q.high = number("f15", price_power);
    q.low = number("f16", price_power);
    q.open = number("f17", price_power);
    q.previous_close = number("f18", price_power);
    q.total_value = number("f20", -8);
    q.float_value = number("f21", -8);
    if (const auto time = number("f124", 0)) q.time = BeijingTime(*time);
    // Traded only with a price and a volume above zero; QuoteDailyRow gives nothing for an
    // untraded quote.
    q.traded = q.price.has_value() && q.volume.has_value() && *q.volume > 0;
    return q;
}

}  // namespace

QuotePage ReadEastmoneyQuoteList(std::string_view answer, EastmoneyNumbers numbers) {
    const JsonValue document = ParseJson(StripJsonp(answer));
    const JsonValue& data = AnswerData(document);
    QuotePage page;
    if (const JsonValue* total = data.Find("total"); total != nullptr && total->IsScalarText()) {
        page.total = static_cast<std::int64_t>(ReadScaled(total->text, 0, kSource, "total"));
    }
    const JsonValue* diff = data.Find("diff");
    if (diff == nullptr || !(diff->IsArray() || diff->IsObject())) throw Error("东方财富应答中没有行情列表（diff）");
    if (diff->IsArray()) {
        for (const JsonValue& row : diff->items) page.quotes.push_back(ReadRow(row, numbers));
        return page;
    }
    // Without np=1 the rows are an object keyed by their position.
    std::vector<std::pair<int, const JsonValue*>> rows;
    // Keys are parsed as whole numbers and sorted numerically, so "10" follows "9"; a key that is
    // not a number fails the page.
    for (const auto& [key, row] : diff->members) {
        const auto position = ParseWholeNumber(key);
        if (!position) throw Error("东方财富应答中的行序号无法识别：" + key);
        rows.emplace_back(*position, &row);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, row] : rows) page.quotes.push_back(ReadRow(*row, numbers));
    return page;
}

DailySeries ReadEastmoneyDailyKline(std::string_view answer) {
    const JsonValue document = ParseJson(StripJsonp(answer));
    const JsonValue& data = AnswerData(document);
    DailySeries series;
    if (const JsonValue* code = data.Find("code")) series.code = code->text;
    if (const JsonValue* name = data.Find("name")) series.name = name->text;
    // Code and name are taken as text whatever their kind, but preKPrice only when it is a number
    // or text.
    if (const JsonValue* pre = data.Find("preKPrice"); pre != nullptr && pre->IsScalarText()) {
        series.previous_close = ReadScaledOptional(pre->text, 0, kSource, "preKPrice");
    }
    const JsonValue* klines = data.Find("klines");
    if (klines == nullptr || !klines->IsArray()) throw Error("东方财富日线应答中没有 klines");
    StringList columns;
    for (const JsonValue& line : klines->items) {
        if (line.kind != JsonValue::Kind::kString) throw Error("东方财富日线应答中有一行不是文本");
        SplitText(line.text, ",", columns);
        // Columns beyond the eleventh are ignored; fewer throw with the whole line in the message.
        if (columns.size() < 11) {
            throw Error("东方财富日线应答中有一行的列数不对（" + std::to_string(columns.size()) + "列）：" + line.text);
        }
        const auto number = [&](std::size_t i, const char* what, int power = 0) {
            return ReadScaled(columns[i], power, kSource, what);
        };
        DailyRow r;
        r.date = ReadAnswerDate(columns[0], kSource);
        r.open = number(1, "开盘价");
        r.close = number(2, "收盘价");
        // Close comes before high in the source's column order.
        r.high = number(3, "最高价");
        r.low = number(4, "最低价");
        r.volume = number(5, "成交量", 2);
        r.amount = number(6, "成交额");
        r.amplitude_percent = number(7, "振幅");
        r.change_percent = number(8, "涨跌幅");
        // HistoryRecords derives the exchange's previous close from this as close minus change.
        r.change = number(9, "涨跌额");
        r.turnover_percent = number(10, "换手率");
        series.rows.push_back(r);
    }
    return series;
}

}  // namespace qelvaro::sources
