/*
 * Builds the stock universe table, either from the legacy quote list or from live quotes. The
 * legacy path fetches the GBK answer, cuts it down to comma-separated records and turns each
 * 13-item record into a row with a derived float value. The live path asks a source for its code
 * list and their quotes, then appends the listed A shares. LoadUniverse tries the configured
 * sources in order and stops at the first that answers, while RunServiced lets the caller keep
 * processing its events during network waits.
 */
#include "market/universe.h"

#include <chrono>
#include <future>

#include "core/error.h"
#include "core/gbk.h"
#include "core/text.h"
#include "core/numbers.h"
#include "core/round.h"
#include "market/http.h"

namespace qelvaro {
namespace {

// A record with any other count of items is skipped, not treated as an error.
constexpr std::size_t kRecordItems = 13;
constexpr double kUnknownFloatValue = 99;  // the float value given to a stock without turnover

// Everything before the first "]]"; the empty text when there is none.
std::string BeforeArrayEnd(const std::string& text) {
    const auto end = text.find("]]");
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// From the apostrophe of the first "['" on; the whole text when there is none.
std::string FromFirstRecord(const std::string& text) {
    // start + 1 keeps the apostrophe and drops the brackets before it, so "v=[['600000','x'"
    // becomes "'600000','x'"; the apostrophes go later with the other noise.
    const auto start = text.find("['");
    return start == std::string::npos ? text : text.substr(start + 1);
}

// "流通值" in 亿元: price × volume in lots × 0.0001 ÷ turnover, 99 without turnover.
double FloatMarketValue(const StringList& items) {
    // Items 10, 2 and 8 are turnover, price and volume: price 10, 50000 lots and turnover 2 give
    // 10 × 50000 × 0.0001 ÷ 2 = 25. A turnover of 0 returns before the division.
    const double turnover = ReadNumber(items[10]);
    if (turnover == 0) return kUnknownFloatValue;
    return RoundDecimals(2, ReadNumber(items[2]) * ReadNumber(items[8]) * 0.0001 / turnover);
}

// What `work` gives; while it runs, the caller's events are processed.
template <typename Work>
auto RunServiced(const Reporter& report, Work work) {
    if (!report.process_events) return work();
    // std::launch::async gives the work a thread of its own; get() rethrows whatever the work
    // threw, so errors reach the caller as if the work had run inline.
    auto answer = std::async(std::launch::async, std::move(work));
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) report.ProcessEvents();
    return answer.get();
}

// The body of `url` from `fetch`; while it is on its way, the caller's events are processed.
std::string FetchServiced(const TextFetcher& fetch, const std::string& url, const Reporter& report) {
    // `fetch` is captured by reference, which works because RunServiced returns only after the
    // work has finished; the url is copied.
    return RunServiced(report, [&fetch, url] { return fetch(url); });
}

}  // namespace

std::vector<FieldDef> UniverseTableFields() {
    return {{"代码", FieldType::Text, 20},  {"名称", FieldType::Text, 20}, {"流通值", FieldType::Double, 0},
            {"最新价", FieldType::Double, 0}, {"涨跌幅", FieldType::Double, 0}, {"换手", FieldType::Double, 0},
            {"量比", FieldType::Double, 0}};
}

std::string QuoteListUrl(const ServiceHosts& hosts, int list_type, int market) {
    return hosts.quote + "/hqzx/quote.aspx?type=" + std::to_string(list_type) + "&market=" + std::to_string(market) +
           "&page=1&count=3000";
}

void LoadQuoteList(const ServiceHosts& hosts, const TextFetcher& fetch, StringList& list, int list_type, int market,
                   const Reporter& report) {
    const double t0 = TickSeconds(0);
    // The list is cleared first, so the offline return leaves it empty rather than holding a
    // previous answer.
    list.clear();
    if (!IsOnline(hosts)) {
        report.Status("网络不通，请检测网络");
        return;
    }
    auto show_count = [&] {
        report.Status("获取记录数=" + std::to_string(list.size()) + "，耗时" + FormatDecimals(TickSeconds(t0), 2) + "秒");
    };
    try {
        // The answer is decoded from GBK before any text search, then trimmed to the part between
        // the first "['" and the first "]]", then stripped of quotes and brackets.
        SetListText(list, GbkToUtf8(FetchServiced(fetch, QuoteListUrl(hosts, list_type, market), report)));
        SetListText(list, BeforeArrayEnd(ListText(list)));
        SetListText(list, FromFirstRecord(ListText(list)));
        for (const char* noise : {"'", "[", "],"}) SetListText(list, ReplaceAllText(ListText(list), noise, ""));
    } catch (...) {
        show_count();
        throw;
    }
    show_count();
}

void LoadStockUniverse(const ServiceHosts& hosts, MemTable& table, int list_type, int market, const Reporter& report) {
    LoadStockUniverse(hosts, HttpFetcher(hosts), table, list_type, market, report);
}

void LoadStockUniverse(const ServiceHosts& hosts, const TextFetcher& fetch, MemTable& table, int list_type,
                       int market, const Reporter& report) {
    StringList lines;
    LoadQuoteList(hosts, fetch, lines, list_type, market, report);
    const std::size_t n = lines.size();
    StringList items;
    // k runs from 1 to n while the index runs from n-1 to 0, so the answer is read last line first
    // and the progress still climbs from 1/n to n/n.
    for (std::size_t k = 1; k <= n; ++k) {
        const std::string& line = lines[n - k];
        report.ProcessEvents();
        report.Progress(ProgressPercent(static_cast<std::int64_t>(k), static_cast<std::int64_t>(n)));
        if (line.empty()) continue;
        SplitText(line, ",", items);
        if (items.size() != kRecordItems) continue;
        // The fields follow UniverseTableFields: item 0 is the code, 1 the name, 2 the price, 3
        // the change, 10 the turnover and 12 the volume ratio; 流通值 is the derived value.
        table.Append();
        try {
            table.SetField(0, items[0]);
            table.SetField(1, items[1]);
            table.SetField(2, FloatMarketValue(items));
            table.SetField(3, items[2]);
            table.SetField(4, items[3]);
            table.SetField(5, items[10]);
            table.SetField(6, items[12]);
            table.Post();
        } catch (...) {
            table.Cancel();  // a row whose numbers were only partly set is not kept
            throw;
        }
    }
}

std::size_t AppendUniverseRows(MemTable& table, const std::vector<sources::Quote>& quotes) {
    std::size_t appended = 0;
    for (const sources::Quote& quote : quotes) {
        // Codes outside the screened markets are skipped, as are quotes with no price or a price
        // of 0 or less; optional figures that are missing are written as 0.
        if (!sources::IsScreenedShare(quote.market, quote.code) || !quote.price || *quote.price <= 0) continue;
        table.Append();
        try {
            table.SetField(0, quote.code);
            table.SetField(1, quote.name);
            table.SetField(2, RoundDecimals(2, quote.float_value.value_or(0)));
            table.SetField(3, *quote.price);
            table.SetField(4, quote.change_percent.value_or(0));
            table.SetField(5, quote.turnover_percent.value_or(0));
            table.SetField(6, quote.volume_ratio.value_or(0));
            table.Post();
            ++appended;
        } catch (...) {
            table.Cancel();
            throw;
        }
    }
    return appended;
}

std::map<std::string, sources::Quote> LoadUniverse(sources::LiveMarket& market, const sources::SourceLink& link,
                                                   MemTable& table, const Reporter& report) {
    const ServiceHosts& hosts = market.hosts();
    std::string failures;
    // The first source that succeeds returns. A failing source adds its message to `failures`,
    // joined by "；", and the next source is tried.
    for (const std::string& source : market.settings().list) {
        if (source == "legacy") {
            try {
                // This is list type 2 of market 0. The legacy list carries no quotes, so success
                // returns an empty map.
                LoadStockUniverse(hosts, link.legacy, table, 2, 0, report);
                return {};
            } catch (const RequestCancelled&) {
                throw;
            } catch (const Error& e) {
                failures += (failures.empty() ? "" : "；") + std::string(e.what());
                continue;
            }
        }
        const double t0 = TickSeconds(0);
        // Offline ends the load with no rows and no error, without trying later sources.
        if (!IsOnline(hosts)) {
            report.Status("网络不通，请检测网络");
            return {};
        }
        std::string note;
        std::vector<sources::Quote> quotes;
        try {
            quotes = RunServiced(report, [&] {
                // This runs on the worker thread, so the status text is only caught in `note`, and
                // the calling thread shows it afterwards; progress passes through and the third
                // receiver is left empty.
                const Reporter quiet{[&note](const std::string& text) { note = text; }, report.progress, {}};
                return market.Quotes(link, {source}, market.CodeList(link, quiet));
            });
        } catch (const RequestCancelled&) {
            throw;
        } catch (const Error& e) {
            if (!note.empty()) report.Status(note);
            failures += (failures.empty() ? "" : "；") + std::string(e.what());
            continue;
        }
        if (!note.empty()) report.Status(note);
        const std::size_t rows = AppendUniverseRows(table, quotes);
        report.Status("获取记录数=" + std::to_string(rows) + "，耗时" + FormatDecimals(TickSeconds(t0), 2) + "秒");
        std::map<std::string, sources::Quote> by_code;
        // emplace keeps the first quote of a code that appears twice; the quotes were already
        // appended as rows before being moved here.
        for (sources::Quote& quote : quotes) by_code.emplace(quote.code, std::move(quote));
        return by_code;
    }
    // This is reached when every source failed; with an empty LIST, nothing follows the colon.
    throw Error("无法获取行情列表：" + failures);
}

}  // namespace qelvaro
