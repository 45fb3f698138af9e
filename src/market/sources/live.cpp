/*
 * Fetches the stock code list, quotes and daily history from the Tencent, Sina and Eastmoney
 * services, trying sources in the order the settings give and moving on when one fails. Every
 * request goes through LiveMarket::Get, which waits on gates_ for a per-host permit, sends that
 * host's headers, and bans the host when its status or answer looks refused. Bans queue in
 * new_bans_ under bans_mutex_ until TakeNewBans collects them. History runs HistoryRecords, which
 * merges the optional BarStore with fresh rows through StoredSeriesFrom, adds today's bar from a
 * quote, and builds records. RequestCancelled always passes through every fallback loop.
 */
#include "market/sources/live.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/user_folders.h"
#include "market/history.h"
#include "market/sources/derive.h"
#include "market/sources/eastmoney.h"
#include "market/sources/fields.h"
#include "market/sources/sina.h"
#include "market/sources/tencent.h"

namespace qelvaro::sources {
namespace {

constexpr const char* kBrowserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0 Safari/537.36";
constexpr int kEastmoneyPage = 100;  // the most rows the list gives a page
// Rows per Sina list page; CodeListFrom takes a shorter page as the last one.
constexpr int kSinaPage = 80;
constexpr int kMostListPages = 200;  // ends a list whose pages never run out
// The row cap asked of the Tencent K line. FetchSeries takes an answer with this many rows as
// possibly cut and asks for older windows.
constexpr int kTencentKlineMost = 640;
// The file that keeps the code list of the sources at `hosts` (each set of hosts its own, so that
// the demo market's list never stands in for the real market's).
std::filesystem::path KeptCodeListFile(const std::string& hosts) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a: the same name from build to build
    for (const unsigned char c : hosts) hash = (hash ^ c) * 1099511628211ULL;
    char name[40];
    // "codes-", 16 hex digits and ".txt" come to 26 characters plus the terminator, which fit
    // `name`. The zero padding gives every name the same shape.
    std::snprintf(name, sizeof name, "codes-%016llx.txt", static_cast<unsigned long long>(hash));
    return UserDataFolder() / name;
}

// The legacy host gets no extra headers. Every other host gets the browser agent, and Eastmoney
// and Sina hosts also get a Referer of their own site.
std::vector<std::string> HeadersOf(Host host) {
    switch (host) {
        case Host::kTencentQuote:
        case Host::kTencentKline: return {kBrowserAgent};
        case Host::kEastmoneyList:
        case Host::kEastmoneyKline: return {kBrowserAgent, "Referer: https://quote.eastmoney.com/"};
        case Host::kSinaQuote:
        case Host::kSinaKline:
        case Host::kSinaList: return {kBrowserAgent, "Referer: https://finance.sina.com.cn/"};
        case Host::kLegacy: return {};
    }
    return {};
}

// These are the statuses Get takes as a host refusing service: it bans the host and throws
// HostBanned instead of the plain refusal.
bool IsBanStatus(int status) { return status == 0 || status == 403 || status == 429 || status == 456 || status == 567; }

bool IsBlank(std::string_view text) {
    // An empty text counts as blank too, so Get bans a host whose answer is empty.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Eastmoney's own result code ("rc":0); an answer without one counts as 0.
int EastmoneyResultCode(std::string_view answer) {
    // This is a plain text search, not a parse. It takes the first `"rc":` anywhere in the answer,
    // then optional spaces, an optional '-' and digits. `"rc":102` gives 102, and `"rc":` followed
    // by no digits gives 0.
    const auto at = answer.find("\"rc\":");
    if (at == std::string_view::npos) return 0;
    std::size_t i = at + 5;
    while (i < answer.size() && answer[i] == ' ') ++i;
    int code = 0;
    bool negative = false;
    if (i < answer.size() && answer[i] == '-') negative = true, ++i;
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') code = code * 10 + (answer[i++] - '0');
    return negative ? -code : code;
}

std::string Joined(const std::vector<std::string>& items, std::string_view separator) {
    // The separator goes only between items: {"a","b"} with "," gives "a,b", and an empty list
    // gives "".
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

int CalendarDays(Date from, Date to) {
    // The result is negative when `to` is before `from`; SinaKlineDays then clamps it.
    return static_cast<int>((std::chrono::sys_days(to) - std::chrono::sys_days(from)).count());
}

// Both expect a symbol like "sh600000"; std::string::substr throws std::out_of_range for a text
// shorter than two characters.
std::string MarketOfSymbol(const std::string& symbol) { return symbol.substr(0, 2); }
std::string CodeOfSymbol(const std::string& symbol) { return symbol.substr(2); }

// The rows of `series` within [first, last].
void KeepRange(DailySeries& series, Date first, Date last) {
    std::vector<DailyRow> kept;
    // `before` follows the close of the last row dated before `first`. Rows D1…D5 with first = D3
    // keep D3…D5 and take D2's close as previous_close.
    std::optional<double> before = series.previous_close;
    for (const DailyRow& row : series.rows) {
        if (row.date < first) {
            before = row.close;
            continue;
        }
        if (row.date > last) continue;
        kept.push_back(row);
    }
    // previous_close is left alone when nothing was dropped or nothing is kept. Dropping only rows
    // after `last` leaves `before` at the old value.
    if (!kept.empty() && kept.size() != series.rows.size()) series.previous_close = before;
    series.rows = std::move(kept);
}

}  // namespace

// stop is passed to client_ before it is moved into link_, and fetch_ calls client_ through
// `this`. Both rely on members being built in declaration order with client_ first.
OwnSourceLink::OwnSourceLink(const ServiceHosts& hosts, std::stop_token stop)
    : client_(HttpTimeouts{.total_ms = hosts.timeout_seconds * 1000L}, stop),
      fetch_([this](const std::string& url) { return client_.GetText(url); }),
      link_{client_, fetch_, std::move(stop)} {}

std::string BanNotice(Host host) { return std::string(HostTitle(host)) + "已限制访问，改用下一个数据源"; }

// Only a leading '6' gives "sh"; every other code, whatever its first digit, gets "sz". So
// "600000" gives "sh600000" and "000001" gives "sz000001".
std::string SymbolOf(const std::string& code) { return (code.starts_with('6') ? "sh" : "sz") + code; }

bool IsScreenedShare(const std::string& market, const std::string& code) {
    // Only six-character codes of SH 60, 688 or 689 and SZ 00 or 30 pass. bj and any other market
    // give false. Digits are not checked here.
    if (code.size() != 6) return false;
    if (market == "sh") return code.starts_with("60") || code.starts_with("688") || code.starts_with("689");
    if (market == "sz") return code.starts_with("00") || code.starts_with("30");
    return false;
}

std::string TencentQuotePath(const std::vector<std::string>& symbols) { return "/q=" + Joined(symbols, ","); }

std::string TencentKlinePath(const std::string& symbol, Date first, Date last) {
    // The param list is symbol, day, first, last and the row cap, followed by an empty last field.
    return "/appstock/app/newfqkline/get?param=" + symbol + ",day," + FormatDate(first) + "," + FormatDate(last) + "," +
           std::to_string(kTencentKlineMost) + ",";
}

std::string EastmoneyListPath(int page, bool codes_only) {
    // fltt=2 matches the kDecimal default with which ReadEastmoneyQuoteList reads these pages.
    // codes_only asks for f12, f13 and f14 alone, which is enough for CodeListFrom, since it keeps
    // only market and code.
    return "/api/qt/clist/get?pn=" + std::to_string(page) + "&pz=" + std::to_string(kEastmoneyPage) +
           "&po=0&np=1&ut=bd1d9ddb04089700cf9c27f6f7426281&fltt=2&invt=2&fid=f12"
           "&fs=m:0+t:6,m:0+t:80,m:1+t:2,m:1+t:23&fields=" +
           (codes_only ? "f12,f13,f14" : "f2,f3,f5,f6,f7,f8,f10,f12,f13,f14,f15,f16,f17,f18,f20,f21,f124");
}

std::string EastmoneyQuotesPath(const std::vector<std::string>& symbols) {
    std::string secids;
    for (const std::string& symbol : symbols) {
        // Each symbol becomes a secid, "1." for sh and "0." otherwise, so {"sh600000","sz000001"}
        // gives "1.600000,0.000001".
        secids += (secids.empty() ? "" : ",") + std::string(MarketOfSymbol(symbol) == "sh" ? "1." : "0.") + CodeOfSymbol(symbol);
    }
    return "/api/qt/ulist.np/get?fltt=2&invt=2&ut=bd1d9ddb04089700cf9c27f6f7426281&secids=" + secids +
           "&fields=f2,f3,f5,f6,f7,f8,f10,f12,f13,f14,f15,f16,f17,f18,f20,f21,f124";
}

std::string EastmoneyKlinePath(const std::string& code, Date first, Date last) {
    // The secid prefix follows the code's first digit, as SymbolOf does. fqt=0 asks for unadjusted
    // rows, and fields2 asks for the eleven columns that ReadEastmoneyDailyKline needs.
    return "/api/qt/stock/kline/get?secid=" + std::string(code.starts_with('6') ? "1." : "0.") + code +
           "&klt=101&fqt=0&beg=" + FormatCompactDate(first) + "&end=" + FormatCompactDate(last) +
           "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57,f58,f59,f60,f61"
           "&ut=7eea3edcaed734bea9cbfc24409ed989";
}

std::string SinaQuotePath(const std::vector<std::string>& symbols) { return "/list=" + Joined(symbols, ","); }

// Allows about five trading days per seven calendar days plus ten of margin, kept within 10…1023.
// 70 calendar days give 70 × 5 / 7 + 10 = 60, and a reversed range gives 10.
int SinaKlineDays(Date first, Date last) { return std::clamp(CalendarDays(first, last) * 5 / 7 + 10, 10, 1023); }

std::string SinaKlinePath(const std::string& symbol, Date first, Date last) {
    // The answer has the newest `datalen` days: enough trading days to reach back to `first`.
    const int days = SinaKlineDays(first, last);
    return "/quotes_service/api/json_v2.php/CN_MarketData.getKLineData?symbol=" + symbol +
           "&scale=240&ma=no&datalen=" + std::to_string(days);
}

std::string SinaListPath(int page) {
    // Pages of kSinaPage rows sorted by symbol ascending; CodeListFrom stops at the first short
    // page.
    return "/quotes_service/api/json_v2.php/Market_Center.getHQNodeData?page=" + std::to_string(page) +
           "&num=" + std::to_string(kSinaPage) + "&sort=symbol&asc=1&node=hs_a&symbol=&_s_r_a=page";
}

std::vector<std::string> ReadWatchlist(const std::string& path) {
    const auto content = ReadWholeFile(path);
    if (!content) throw Error("代码文件无法读取：" + path);
    StringList lines;
    SetListText(lines, *content);
    std::vector<std::string> symbols;
    int number = 0;
    for (const std::string& line : lines) {
        // `number` counts every line, blank and comment lines included, so an error names the
        // file's own line.
        ++number;
        // Everything from '#' on is a comment. When there is no '#', find returns npos and substr
        // keeps the whole line.
        std::string_view text = TrimBlanks(std::string_view(line).substr(0, line.find('#')));
        if (text.empty()) continue;
        std::string symbol(text);
        std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The text is lowercased first, so "SZ000001" becomes "sz000001". A bare six-digit code
        // gets its market from SymbolOf.
        if (symbol.size() == 6) symbol = SymbolOf(symbol);
        // The size test comes first, so the market and code parts exist. A prefix that
        // IsScreenedShare rejects, such as bj, fails here too.
        if (symbol.size() != 8 || !IsScreenedShare(MarketOfSymbol(symbol), CodeOfSymbol(symbol)) ||
            !std::all_of(symbol.begin() + 2, symbol.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            throw Error("代码文件第" + std::to_string(number) + "行无法识别：" + std::string(text));
        }
        // A duplicate is dropped and the first position kept. The lookup is linear, so n symbols
        // cost about n² comparisons.
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(symbol);
    }
    return symbols;
}

LiveMarket::LiveMarket(ServiceHosts hosts)
    : hosts_(std::move(hosts)), gates_(hosts_.sources, [this](Host host) {
          // Each ban is queued under bans_mutex_, the same lock TakeNewBans takes.
          std::lock_guard lock(bans_mutex_);
          new_bans_.push_back(host);
      }) {
    // There is no store when it is disabled or only the legacy source is used. store_ then stays
    // null, and StoredSeriesFrom goes straight to SeriesFrom.
    if (!hosts_.store.enabled || hosts_.sources.legacy_only) return;
    const std::filesystem::path path = store::StorePathOf(hosts_.store);
    try {
        store_ = std::make_unique<store::BarStore>(path);
    } catch (const Error& e) {
        // A store that fails to open does not fail the market: the reason is kept in
        // store_problem_, and store_ stays null.
        store_problem_ = std::string(e.what()) + "，本次不使用K线库";
    }
}

LiveMarket::~LiveMarket() = default;

std::vector<Host> LiveMarket::TakeNewBans() {
    std::lock_guard lock(bans_mutex_);
    // std::exchange hands over the queued bans and empties the queue under one lock, so each ban
    // is reported once.
    return std::exchange(new_bans_, {});
}

std::string LiveMarket::Get(const SourceLink& link, Host host, const std::string& path) {
    // The permit is held for the whole request and released when Get returns or throws.
    const auto permit = gates_.Enter(host, link.stop);
    const std::string url = settings().BaseOf(host) + path;
    std::string answer;
    const double sent = TickSeconds(0);
    try {
        answer = link.client.GetText(url, HeadersOf(host));
        // last_request_ms_ changes only for a request that returned text.
        last_request_ms_ = TickSeconds(sent) * 1000;
    } catch (const HttpRefused& e) {
        // Other refusals go up unchanged as HttpRefused. A ban status marks the host in gates_
        // before HostBanned is thrown.
        if (!IsBanStatus(e.status())) throw;
        gates_.Ban(host);
        throw HostBanned(host, e.what());
    }
    const bool eastmoney = host == Host::kEastmoneyList || host == Host::kEastmoneyKline;
    // Eastmoney's throttled answers are empty lists with rc 0.
    if (IsBlank(answer) || (eastmoney && EastmoneyResultCode(answer) != 0) ||
        (host == Host::kEastmoneyKline && answer.find("\"klines\":[]") != std::string::npos) ||
        (host == Host::kEastmoneyList && answer.find("\"diff\":[]") != std::string::npos)) {
        // Any of these tests bans the host just as a refused status does. The empty-list tests are
        // exact text matches with no blanks inside.
        gates_.Ban(host);
        throw HostBanned(host, std::string(HostTitle(host)) + "的应答为空或被拒绝：" + url);
    }
    return answer;
}

std::vector<std::string> LiveMarket::CodeListFrom(const SourceLink& link, const std::string& source, int most_pages) {
    std::vector<std::string> symbols;
    const auto keep = [&](const std::vector<Quote>& quotes) {
        for (const Quote& q : quotes) {
            if (IsScreenedShare(q.market, q.code)) symbols.push_back(q.market + q.code);
        }
    };
    // Eastmoney stops on a short page or once page × 100 reaches data.total: a total of 5300 ends
    // after page 53, because 53 × 100 ≥ 5300. Sina gives no total, so only a short page ends it.
    // most_pages caps both.
    for (int page = 1; page <= most_pages; ++page) {
        if (source == "eastmoney") {
            const QuotePage rows = ReadEastmoneyQuoteList(Get(link, Host::kEastmoneyList, EastmoneyListPath(page, true)));
            keep(rows.quotes);
            if (rows.quotes.size() < static_cast<std::size_t>(kEastmoneyPage) ||
                static_cast<std::int64_t>(page) * kEastmoneyPage >= rows.total) {
                break;
            }
        } else if (source == "sina") {
            const std::vector<Quote> rows = ReadSinaNodeData(Get(link, Host::kSinaList, SinaListPath(page)));
            keep(rows);
            if (rows.size() < static_cast<std::size_t>(kSinaPage)) break;
        } else {
            // An unknown source name throws on the first page, before any request.
            throw Error("没有这个代码表数据源：" + source);
        }
    }
    // The list is sorted and rid of duplicates, so a row that repeats across pages counts once.
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    return symbols;
}

std::vector<std::string> LiveMarket::CodeList(const SourceLink& link, const Reporter& report) {
    // A watchlist file replaces the whole code list. It is read on every call and never written to
    // the kept file.
    if (!settings().watchlist_file.empty()) return ReadWatchlist(settings().watchlist_file);

    // The kept list is the day's when it was made today.
    std::string hosts_line;
    // Adds one space-led base URL per code source, in settings order; any name other than "sina"
    // maps to the Eastmoney list host. The same line names the kept file and ends its head line.
    for (const std::string& source : settings().codes) {
        hosts_line += " " + settings().BaseOf(source == "sina" ? Host::kSinaList : Host::kEastmoneyList);
    }
    const std::filesystem::path kept_file = KeptCodeListFile(hosts_line);
    const std::string today = FormatDate(LocalNow().date);
    std::vector<std::string> kept;
    std::string kept_head;
    if (const auto content = ReadWholeFile(kept_file)) {
        StringList lines;
        SetListText(lines, *content);
        for (const std::string& line : lines) {
            // Only the first '#' line counts as the head. Other lines are kept only when they are
            // exactly eight characters long, the length of a symbol.
            if (line.starts_with('#')) {
                if (kept_head.empty()) kept_head = line;
            } else if (line.size() == 8) {
                kept.push_back(line);
            }
        }
    }
    // The kept list is used only when its head names today and the same hosts. Otherwise it is
    // held back as the fallback below.
    if (!kept.empty() && kept_head == "# " + today + hosts_line) return kept;

    std::string failures;
    for (const std::string& source : settings().codes) {
        try {
            std::vector<std::string> symbols = CodeListFrom(link, source, kMostListPages);
            // An empty list counts as a failure, so the next source is tried.
            if (symbols.empty()) throw Error("代码表为空");
            try {
                EnsurePrivateFolder(UserDataFolder());
                // The file is written with owner-only permissions (0600). A failed write still
                // leaves the list in use for this run.
                ReplaceFileAtomically(kept_file, "# " + today + hosts_line + "\n" + Joined(symbols, "\n") + "\n", 0600,
                                      false);
            } catch (const Error&) {
                // The list serves this run all the same.
            }
            return symbols;
        } catch (const RequestCancelled&) {
            throw;
        } catch (const Error& e) {
            failures += (failures.empty() ? "" : "；") + std::string(e.what());
        }
    }
    // A stale kept list is returned, with a status line, only when every source failed.
    if (!kept.empty()) {
        report.Status("代码表无法更新，沿用上次保存的代码表");
        return kept;
    }
    throw Error("无法获取股票代码表：" + failures);
}

// Tries each source in `order`, skipping names other than tencent, sina and eastmoney, and returns
// the first source that finishes. A source that throws loses the quotes it had already read.
// Symbols with no row are simply missing, and the result follows the source's row order, not
// `symbols`.
std::vector<Quote> LiveMarket::Quotes(const SourceLink& link, const std::vector<std::string>& order,
                                      const std::vector<std::string>& symbols, std::string* used) {
    std::string failures;
    for (const std::string& source : order) {
        if (source != "tencent" && source != "sina" && source != "eastmoney") continue;
        try {
            std::vector<Quote> quotes;
            // Up to kEastmoneyPage symbols go in one ulist request; more than that makes the code
            // scan the whole market's list pages instead.
            if (source == "eastmoney" && symbols.size() <= static_cast<std::size_t>(kEastmoneyPage)) {
                // A few stocks by name, in one request.
                quotes = ReadEastmoneyQuoteList(Get(link, Host::kEastmoneyList, EastmoneyQuotesPath(symbols))).quotes;
            } else if (source == "eastmoney") {
                // The list pages give the whole market; the symbols asked for are kept.
                std::vector<std::string> wanted = symbols;
                // The copy is sorted so that each row's symbol can be found by binary search.
                std::sort(wanted.begin(), wanted.end());
                for (int page = 1; page <= kMostListPages; ++page) {
                    QuotePage rows = ReadEastmoneyQuoteList(Get(link, Host::kEastmoneyList, EastmoneyListPath(page, false)));
                    for (Quote& q : rows.quotes) {
                        if (std::binary_search(wanted.begin(), wanted.end(), q.market + q.code)) quotes.push_back(std::move(q));
                    }
                    if (rows.quotes.size() < static_cast<std::size_t>(kEastmoneyPage) ||
                        static_cast<std::int64_t>(page) * kEastmoneyPage >= rows.total) {
                        break;
                    }
                }
            } else {
                const bool tencent = source == "tencent";
                // A batch setting below 1 is taken as 1, so the loop always advances.
                const std::size_t batch = static_cast<std::size_t>(
                    std::max(1, tencent ? settings().tencent_batch : settings().sina_batch));
                for (std::size_t at = 0; at < symbols.size(); at += batch) {
                    const std::vector<std::string> part(symbols.begin() + static_cast<std::ptrdiff_t>(at),
                                                        symbols.begin() + static_cast<std::ptrdiff_t>(std::min(symbols.size(), at + batch)));
                    const auto read_part = [&] {
                        return tencent ? ReadTencentQuotes(Get(link, Host::kTencentQuote, TencentQuotePath(part)))
                                       : ReadSinaQuotes(Get(link, Host::kSinaQuote, SinaQuotePath(part)));
                    };
                    std::vector<Quote> read;
                    // A batch is retried once on a plain Error. A ban or a cancel goes straight
                    // up, and a second failure fails the whole source.
                    try {
                        read = read_part();
                    } catch (const HostBanned&) {
                        throw;
                    } catch (const RequestCancelled&) {
                        throw;
                    } catch (const Error&) {
                        read = read_part();  // one more try: one lost batch would cost the whole source
                    }
                    quotes.insert(quotes.end(), read.begin(), read.end());
                }
            }
            // An empty `symbols` list reaches this point from Tencent or Sina without any request,
            // so that source returns an empty result.
            if (used) *used = source;
            return quotes;
        } catch (const RequestCancelled&) {
            throw;
        } catch (const Error& e) {
            failures += (failures.empty() ? "" : "；") + std::string(e.what());
        }
    }
    // Each source's error message is joined with "；" in the order the sources were tried.
    throw Error("没有数据源提供行情：" + failures);
}

// Reads one source's daily rows for [first, last], trimmed by KeepRange. cut_short can be true
// only for Sina: Tencent pages back by itself, and Eastmoney is read in one request.
DailySeries LiveMarket::FetchSeries(const SourceLink& link, const std::string& source, const std::string& code,
                                    Date first, Date last, bool* cut_short) {
    const std::string symbol = SymbolOf(code);
    DailySeries series;
    bool limited = false;  // the answer may have stopped at the source's row limit before `first`
    if (source == "tencent") {
        const auto window = [&](Date to) {
            return ReadTencentDailyKline(Get(link, Host::kTencentKline, TencentKlinePath(symbol, first, to)), symbol);
        };
        series = window(last);
        // Tencent answers the newest rows of a range only: older windows until the range is whole.
        std::size_t answered = series.rows.size();
        // Loops while the last answer was full and the series still starts after `first`: a range
        // that needs 1500 rows takes answers of 640, 640 and 220, and the short one ends it.
        // `answered` is taken before the overlap is removed, so fullness is judged on the raw
        // answer.
        while (answered >= static_cast<std::size_t>(kTencentKlineMost) && series.rows.front().date > first) {
            const Date oldest = series.rows.front().date;
            // Each window ends on the day before the oldest row held so far.
            DailySeries older = window(Date(std::chrono::sys_days(oldest) - std::chrono::days(1)));
            answered = older.rows.size();
            // Rows on or after the oldest held day are dropped, so the join has no repeats. An
            // older window that adds nothing ends the loop.
            std::erase_if(older.rows, [&](const DailyRow& row) { return row.date >= oldest; });
            if (older.rows.empty()) break;
            older.rows.insert(older.rows.end(), series.rows.begin(), series.rows.end());
            series.rows = std::move(older.rows);
            // previous_close comes from the oldest window, which holds the close before the
            // series' first row.
            series.previous_close = older.previous_close;
        }
    } else if (source == "eastmoney") {
        series = ReadEastmoneyDailyKline(Get(link, Host::kEastmoneyKline, EastmoneyKlinePath(code, first, last)));
    } else if (source == "sina") {
        series = ReadSinaDailyKline(Get(link, Host::kSinaKline, SinaKlinePath(symbol, first, last)));
        // A Sina answer as long as its datalen may have stopped short of `first`.
        limited = series.rows.size() >= static_cast<std::size_t>(SinaKlineDays(first, last));
    } else {
        throw Error("没有这个历史数据源：" + source);
    }
    // cut_short is judged on the untrimmed rows, before KeepRange.
    if (cut_short) *cut_short = limited && !series.rows.empty() && series.rows.front().date > first;
    KeepRange(series, first, last);
    return series;
}

DailySeries LiveMarket::SeriesFrom(const SourceLink& link, const std::string& source, const std::string& code,
                                   Date first, Date last) {
    DailySeries series = FetchSeries(link, source, code, first, last);
    // An empty series after trimming is an error, so callers always get at least one row.
    if (series.rows.empty()) throw Error(source + "没有" + code + "的历史数据");
    return series;
}

// Serves [first, last] from the BarStore when it covers the range, asking the source only for the
// days after the last stored row. It writes back only rows up to the last closed day, so today's
// unfinished bar is never stored. *requested ends false only when the store answered alone.
DailySeries LiveMarket::StoredSeriesFrom(const SourceLink& link, const std::string& source, const std::string& code,
                                         Date first, Date last, bool* requested) {
    if (requested) *requested = true;
    if (!store_) return SeriesFrom(link, source, code, first, last);
    const LocalDateTime now = LocalNow();
    const Date closed = store::LastClosedDay(now);
    // Rows after the last closed day are left out of what is written.
    const auto closed_rows = [&](const std::vector<DailyRow>& rows) {
        std::vector<DailyRow> kept;
        for (const DailyRow& row : rows) {
            if (row.date <= closed) kept.push_back(row);
        }
        return kept;
    };
    std::optional<store::StoredSeries> held;
    try {
        // A read failure is treated like a missing entry: the whole range is fetched and replaces
        // what was stored.
        held = store_->Read(code, source);
    } catch (const Error&) {
        // Unreadable: the source is asked as without a store.
    }

    DailySeries series;
    store::StoredSeries update;
    bool write = true;
    bool replace = false;
    // The store serves only when it covers from `first` or earlier and holds rows. A range that
    // starts before covered_from is fetched whole.
    if (held && held->covered_from <= first && !held->rows.empty()) {
        series.code = code;
        series.name = held->name;
        series.rows = held->rows;
        series.previous_close = held->previous_close;
        // No request is made when the stored rows reach `last` or the last closed day.
        if (held->up_to >= last || held->up_to >= closed) {
            if (requested) *requested = false;  // up to date: no request at all
            write = false;
        } else {
            // From the last stored day on: an answer that always has a row (an empty one is a
            // sign of a ban at some hosts), and the days after it are the new ones.
            const Date from = series.rows.back().date;
            // The fetch starts at the last stored day itself, so the answer should hold that day;
            // only rows dated after it are appended.
            const DailySeries fresh = FetchSeries(link, source, code, from, last);
            if (fresh.rows.empty()) throw Error(source + "没有" + code + "的历史数据");
            std::vector<DailyRow> added;
            for (const DailyRow& row : fresh.rows) {
                if (row.date > from) added.push_back(row);
            }
            series.rows.insert(series.rows.end(), added.begin(), added.end());
            if (!fresh.name.empty()) series.name = fresh.name;
            update.name = series.name;
            update.rows = closed_rows(added);
            update.covered_from = held->covered_from;
            update.previous_close = held->previous_close;
            // The update is appended, since replace stays false, and carries only the new closed
            // rows. Even with none, up_to moves to min(last, closed) when that is later, so those
            // days are not asked for again.
            update.up_to = std::max(held->up_to, std::min(last, closed));
            update.updated_on = now.date;
        }
    } else {
        bool cut_short = false;
        series = FetchSeries(link, source, code, first, last, &cut_short);
        if (series.rows.empty()) throw Error(source + "没有" + code + "的历史数据");
        update.name = series.name;
        update.rows = closed_rows(series.rows);
        // The answer holds everything the source has from `first` on (a stock listed later starts
        // later) unless the source's row limit cut it short: then only from its first row.
        update.covered_from = cut_short ? series.rows.front().date : first;
        update.previous_close = series.previous_close;
        update.up_to = std::min(last, closed);
        update.updated_on = now.date;
        // A fresh fetch replaces whatever the store held for this code and source.
        replace = true;
    }
    if (write) {
        try {
            store_->Write(code, source, update, replace);
        } catch (const Error&) {
            // Not kept this time: the records are whole all the same, and the next load asks again.
        }
    }
    // Stored rows may start before `first`, so the series is trimmed here. This also sets
    // previous_close to the close of the day before `first`.
    KeepRange(series, first, last);
    if (series.rows.empty()) throw Error(source + "没有" + code + "的历史数据");
    return series;
}

std::optional<StringList> LiveMarket::HistoryRecords(const SourceLink& link, const std::string& code, Date first,
                                                     Date last, const Quote* today, std::string* used) {
    std::optional<Quote> asked;
    // Sources are tried in settings().history order. The first one that yields records wins, and
    // an Error from any source moves on to the next.
    for (const std::string& source : settings().history) {
        try {
            if (source == "legacy") {
                StringList records;
                bool complete = true;
                LoadPriceHistory(hosts_, link.legacy, code, FormatCompactDate(first), FormatCompactDate(last), records,
                                 complete);
                if (!complete) continue;  // whole but empty: the stock has no history there
                if (used) *used = source;
                return records;
            }
            DailySeries series = StoredSeriesFrom(link, source, code, first, last);
            // The quote is asked for at most once per call: a failure stores an empty Quote, which
            // counts as no quote. A call that returns no quotes leaves `asked` empty, so the next
            // source asks again.
            if (today == nullptr && !asked) {
                // Today's bar and the float shares from a quote of its own, when the caller has none.
                try {
                    std::vector<Quote> quotes = Quotes(link, settings().today, {SymbolOf(code)});
                    if (!quotes.empty()) asked = std::move(quotes.front());
                } catch (const RequestCancelled&) {
                    throw;
                } catch (const Error&) {
                    asked = Quote{};  // asked once; the history goes on without it
                }
            }
            // The caller's quote wins. An asked quote is used only when it has a code.
            const Quote* quote = today != nullptr ? today : (asked && !asked->code.empty() ? &*asked : nullptr);
            HistoryIdentity identity{code, series.name, std::nullopt};
            if (quote != nullptr) {
                if (!quote->name.empty()) identity.name = quote->name;
                identity.float_shares = FloatShares(*quote);
                // Today's row is added only when it is newer than the last stored row and not
                // after `last`, so a quote dated on a stored day never doubles it. rows.back()
                // exists because StoredSeriesFrom never returns an empty series.
                if (const auto row = QuoteDailyRow(*quote); row && row->date > series.rows.back().date && row->date <= last) {
                    series.rows.push_back(*row);
                }
            }
            StringList records = sources::HistoryRecords(series, identity);
            // Empty records move on to the next source.
            if (records.empty()) continue;
            if (used) *used = source;
            return records;
        } catch (const RequestCancelled&) {
            throw;
        } catch (const Error&) {
            // This source has not got it (or is banned): the next one is asked.
        }
    }
    // nullopt means no source yielded records, including when every source failed.
    return std::nullopt;
}

std::optional<DailyHistory> LiveMarket::History(const SourceLink& link, const std::string& code, Date first, Date last,
                                                const Quote* today, std::string* used) {
    std::optional<StringList> records = HistoryRecords(link, code, first, last, today, used);
    if (!records) return std::nullopt;
    // A nullopt from HistoryRecords passes through unchanged; otherwise the records are parsed by
    // ReadDailyBars.
    return ReadDailyBars(*records);
}

}  // namespace qelvaro::sources
