#pragma once
// The live sources over HTTP: the code list, the universe's quotes, a stock's daily history and
// its quote of today, each from the sources of its fallback order (SourceSettings), within the
// hosts' politeness (HostGates). A host that shows a sign of a ban (HTTP 403, 429, 456 or 567, a
// connection closed before any answer, an empty answer, an Eastmoney answer with rc other than 0
// or a throttled empty K line) is banned for the rest of the run and its data kind moves on to
// the next source.
//
// Failures: a stock's history never throws (nothing: no source gave the whole of it); the code
// list and the universe throw Error when no source answers; a stop throws RequestCancelled.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/daily_bar.h"
#include "core/report.h"
#include "market/hosts.h"
#include "market/http.h"
#include "market/sources/politeness.h"
#include "market/sources/records.h"
#include "market/store/bar_store.h"

namespace qelvaro::sources {

// One thread's way to the hosts: its own HTTP client, the legacy services' fetcher over the same
// client, and the run's stop.
struct SourceLink {
    HttpClient& client;
    const TextFetcher& legacy;
    std::stop_token stop;
};

// A link of its own, for a caller outside a run's workers (the universe load, a stock named alone).
class OwnSourceLink {
public:
    explicit OwnSourceLink(const ServiceHosts& hosts, std::stop_token stop = {});
    OwnSourceLink(const OwnSourceLink&) = delete;
    OwnSourceLink& operator=(const OwnSourceLink&) = delete;
    operator const SourceLink&() const { return link_; }

private:
    HttpClient client_;
    TextFetcher fetch_;
    SourceLink link_;
};

// The request paths of the sources, after their host's base URL.
std::string TencentQuotePath(const std::vector<std::string>& symbols);
std::string TencentKlinePath(const std::string& symbol, Date first, Date last);
std::string EastmoneyListPath(int page, bool codes_only);
std::string EastmoneyQuotesPath(const std::vector<std::string>& symbols);  // ulist.np
std::string EastmoneyKlinePath(const std::string& code, Date first, Date last);
std::string SinaQuotePath(const std::vector<std::string>& symbols);
std::string SinaKlinePath(const std::string& symbol, Date first, Date last);
int SinaKlineDays(Date first, Date last);  // the days Sina is asked for: enough to reach `first`
std::string SinaListPath(int page);

// "sh600000" for "600000": sh for 6xxxxx, sz otherwise.
std::string SymbolOf(const std::string& code);
// A Shanghai or Shenzhen A share (60xxxx, 688/689, 00xxxx, 30xxxx on their exchange).
bool IsScreenedShare(const std::string& market, const std::string& code);

// The code lists read from a watchlist file: one "sh600000" (or "600000") a line; blank lines
// and lines from '#' on are passed over. Error "代码文件无法读取：<path>" or "代码文件第N行无法识别：…".
std::vector<std::string> ReadWatchlist(const std::string& path);

class LiveMarket {
public:
    // Opens the bar store when `hosts.store` enables it and the live sources are used; a store
    // that cannot be opened is told by StoreProblem() and the market goes on without it.
    explicit LiveMarket(ServiceHosts hosts);
    ~LiveMarket();

    // The bar store in use, or nothing.
    store::BarStore* bar_store() { return store_.get(); }
    // Why the enabled store is not used ("K线库 … 已损坏：…，本次不使用"), or empty.
    const std::string& StoreProblem() const { return store_problem_; }

    const ServiceHosts& hosts() const { return hosts_; }
    const SourceSettings& settings() const { return hosts_.sources; }
    HostGates& gates() { return gates_; }

    // The body of base + `path` at `host`: politely, with the headers the host wants. A sign of
    // a ban bans the host and throws HostBanned.
    std::string Get(const SourceLink& link, Host host, const std::string& path);

    // The symbols ("sh600000") to quote: the watchlist when set; else today's code list of the
    // user's data folder, or from the code-list sources (and kept there), or the last kept one
    // when no source answers. Error when there is none at all.
    std::vector<std::string> CodeList(const SourceLink& link, const Reporter& report);

    // The quotes of `symbols` from the first source of `order` that answers for all of them
    // ("legacy" is passed over: it is no quote source; Eastmoney answers a hundred or fewer in one
    // request, more from its list pages). `used` is told which one.
    std::vector<Quote> Quotes(const SourceLink& link, const std::vector<std::string>& order,
                              const std::vector<std::string>& symbols, std::string* used = nullptr);

    // With the bar store, a live source's history is read from the store and the source is asked
    // only for the days after the last stored one (nothing when the stock was brought up to date
    // today); the new closed days and the mark are written in one transaction per stock. The
    // records are those the source gives without the store.
    //
    // The daily history of `code` from `first` to `last` as bars (newest first), from the first
    // source of HISTORY that gives it whole, with today's bar from `today` appended when its date
    // is after the last history day and it traded. Without a quote of today, a live source asks
    // TODAY for one. Nothing when no source gives the history. `used` is told the source.
    std::optional<DailyHistory> History(const SourceLink& link, const std::string& code, Date first, Date last,
                                        const Quote* today, std::string* used = nullptr);

    // The history records (14 fields, newest first) the same way; the legacy source's records
    // as it loads them.
    std::optional<StringList> HistoryRecords(const SourceLink& link, const std::string& code, Date first, Date last,
                                             const Quote* today, std::string* used = nullptr);

    // One source's answer, for a check of that source alone (`qelvaro-cli sources`): throws Error.
    DailySeries SeriesFrom(const SourceLink& link, const std::string& source, const std::string& code, Date first,
                           Date last);
    // One source's series of `code` through the bar store as HistoryRecords reads it (without a
    // store, SeriesFrom). `requested` is told whether the source was asked.
    DailySeries StoredSeriesFrom(const SourceLink& link, const std::string& source, const std::string& code,
                                 Date first, Date last, bool* requested = nullptr);
    std::vector<std::string> CodeListFrom(const SourceLink& link, const std::string& source, int most_pages);

    // The hosts banned since the last call, for the run's status line.
    std::vector<Host> TakeNewBans();

    // How long the last answered request took, from sending to the whole answer (milliseconds).
    double LastRequestMilliseconds() const { return last_request_ms_; }

private:
    // One source's rows from `first` to `last`, none when it has no row there (throws Error).
    // The rows of [first, last] from one source as it answers them (Tencent window by window);
    // `cut_short` tells whether a row limit may have left out rows after `first`.
    DailySeries FetchSeries(const SourceLink& link, const std::string& source, const std::string& code, Date first,
                            Date last, bool* cut_short = nullptr);

    ServiceHosts hosts_;
    HostGates gates_;
    std::unique_ptr<store::BarStore> store_;
    std::string store_problem_;
    std::mutex bans_mutex_;
    std::vector<Host> new_bans_;
    std::atomic<double> last_request_ms_{0};
};

// The text that tells the user a host was banned ("腾讯K线已限制访问，改用下一个数据源").
std::string BanNotice(Host host);

}  // namespace qelvaro::sources
