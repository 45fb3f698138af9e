#pragma once
// The market simulator's HTTP server: the three quote services over a Market, on loopback,
// with optional faults for testing a client's error handling.
//
// Failures in the simulator: setting up throws the standard exceptions (std::runtime_error for
// a port or a data folder it cannot use, std::invalid_argument for bad sizes or options); once
// serving, a request it cannot answer gets an HTTP error status, never an exception.
//
//   GET /service/chddata.html?code=0600000&start=yyyyMMdd&end=yyyyMMdd&fields=TCLOSE;HIGH;...
//   GET /list=sh600000[,sz000001...]
//   GET /hqzx/quote.aspx?type=2&market=0&page=1&count=3000
//
// Answers are GBK.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/market_model.h"

namespace qelvaro::sim {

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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvaro::sim
