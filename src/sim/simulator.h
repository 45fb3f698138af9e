#pragma once
// The market simulator's HTTP server: the three old quote services and today's live sources
// (Tencent, Eastmoney, Sina) over one Market, on loopback, with optional faults and bans for
// testing a client's error handling.
//
// Failures in the simulator: setting up throws the standard exceptions (std::runtime_error for
// a port or a data folder it cannot use, std::invalid_argument for bad sizes or options); once
// serving, a request it cannot answer gets an HTTP error status, never an exception.
//
//   GET /service/chddata.html?code=0600000&start=yyyyMMdd&end=yyyyMMdd&fields=TCLOSE;HIGH;...
//   GET /list=sh600000[,sz000001...]
//   GET /hqzx/quote.aspx?type=2&market=0&page=1&count=3000
//
// and the live sources at their real paths (answers in sim/live_sources.h), each in a family
// that counts its requests and can ban on its own:
//   tencent_qt       GET /q=sh600000,sz000001
//   tencent_kline    GET /appstock/app/newfqkline/get?param=sh600000,day,START,END,COUNT,
//   eastmoney_list   GET /api/qt/clist/get?pn=1&pz=100&fltt=2&fs=...&fields=...
//   eastmoney_kline  GET /api/qt/stock/kline/get?secid=1.600000&klt=101&fqt=0&beg=...&end=...
//   sina_hq          GET /list=sh600000 (the real-time service above: Sina's format)
//   sina_kline       GET /quotes_service/api/json_v2.php/CN_MarketData.getKLineData?symbol=...
//   sina_list        GET /quotes_service/api/json_v2.php/Market_Center.getHQNodeData?page=...
//                    and .../Market_Center.getHQNodeStockCount?node=hs_a
//
// The old services and Tencent's quote answer GBK, the JSON sources UTF-8.
//
// For a client in another process (a benchmark), the request counts so far, at once, without
// latency or faults, and not counted themselves:
//   GET /_sim/requests  {"tencent_qt":N,"tencent_kline":N,...,"sina_list":N,"legacy":N}
// one member per family (RequestsReceived(family)) and "legacy" for the old services' requests
// (RequestsReceived() less the families').
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/market_model.h"

namespace qelvaro::sim {

// How a banning server answers.
enum class BanMode {
    kForbidden,  // HTTP 403
    kEmpty,      // an empty but valid answer (see EmptySourceAnswer)
};

// After more than `requests` requests of a family within `window_ms`, the family answers as a
// banning server does, for `hold_ms` (0: until the simulator stops).
struct BanRule {
    int requests = 0;
    int window_ms = 0;
    BanMode mode = BanMode::kForbidden;
    int hold_ms = 0;
};

// The live sources' request families, as bans and request counts name them.
const std::vector<std::string>& SourceFamilies();

// Faults drawn per request, whatever the endpoint. Each request takes the next values of one
// random sequence fixed by `seed`, so the same request order meets the same faults.
struct FaultOptions {
    int latency_ms = 0;        // every answer waits this long
    double fail_rate = 0;      // HTTP 500
    double redirect_rate = 0;  // 302 with a Location back to the same path
    double hang_rate = 0;      // no answer until Stop() (ten minutes at most, or hang_ms)
    int hang_ms = 0;           // above 0: a hang ends after this long with a 503, freeing its server thread
    double truncate_rate = 0;  // a Content-Length announced, half the body sent, the connection dropped
    std::uint64_t seed = 1;
    // False: the quote list is answered without faults (and draws none), so that a screening run
    // under faults always has its universe; latency still applies.
    bool quote_list_faults = true;
    // Bans by family name (SourceFamilies); another name is std::invalid_argument at construction.
    std::map<std::string, BanRule> bans;
    // Sina's real-time answer only with a Referer containing "sina.com.cn", else 403
    // "Kinsoku jikou desu!" as Sina answers (off: the old real-time client sends none).
    bool sina_requires_referer = false;
};

class MarketSimulator {
public:
    explicit MarketSimulator(Market market, FaultOptions faults = {});
    ~MarketSimulator();  // stops
    MarketSimulator(const MarketSimulator&) = delete;
    MarketSimulator& operator=(const MarketSimulator&) = delete;

    // Listens on host:port (port 0: a free port) and returns once connections are accepted.
    // Throws std::runtime_error when the port cannot be bound, std::logic_error when started before.
    void Start(const std::string& host = "127.0.0.1", int port = 0);
    // Stops serving; requests held by a hang fault are released. Returns promptly; idempotent.
    void Stop();

    int port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT" (the host when it is another address)
    const Market& market() const;
    // The requests that have arrived so far, answered or not.
    std::uint64_t RequestsReceived() const;
    // The requests of one family (SourceFamilies) so far; 0 for another name.
    std::uint64_t RequestsReceived(std::string_view family) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvaro::sim
