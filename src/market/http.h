#pragma once
// Plain HTTP GET and the connectivity check.
//
// Failures in the market layer: a request that fails throws Error (RequestCancelled when its
// caller asked to stop); the universe loader lets that Error through after its status text; the
// history loader never throws: its records and whether every request succeeded are its outcome;
// the live sources' answer readers (sources/) throw Error for an answer they cannot read.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace qelvaro {

struct ServiceHosts;

struct HttpTimeouts {
    long connect_ms = 10'000;  // a host that does not accept the connection
    long total_ms = 60'000;    // the whole request, so a hung server cannot hold a caller for ever
};

// A request given up because its caller asked to stop (a run's 终止, Ctrl-C, its deadline).
class RequestCancelled : public Error {
public:
    using Error::Error;
};

// A request the server refused or dropped: an answer with a status outside 2xx and 3xx
// (status()), or a connection closed or reset before any answer (status() 0).
class HttpRefused : public Error {
public:
    HttpRefused(const std::string& message, int status) : Error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One client for a caller's requests; keeps its connections open between requests where the
// server allows it and closes them when destroyed. Not shared between threads: each worker
// has its own. When `stop` is requested, a request under way ends at once with RequestCancelled.
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {}, std::stop_token stop = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends exactly one GET for `url` and returns the body byte for byte (empty body: empty
    // text). A failed lookup, connection or read, a redirect (never followed) and any status
    // outside 2xx throw Error (HttpRefused for a refusal or a dropped connection); a stop requested
    // before or during the request RequestCancelled. `headers` ("Referer: …") go with the request.
    std::string GetText(const std::string& url, const std::vector<std::string>& headers = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One GET with a client of its own.
std::string HttpGetText(const std::string& url);

// Where a loader gets the body of a URL: an HttpClient's GetText in the program; a test or the
// fuzzing harness answers with texts of its own. Throws Error when the request fails.
using TextFetcher = std::function<std::string(const std::string& url)>;

// The loaders' fetcher: GETs within the hosts' request time, over one client made at the first
// request and kept for the rest (one caller at a time), given up when `stop` is requested.
TextFetcher HttpFetcher(const ServiceHosts& hosts, std::stop_token stop = {});

// True when a network interface other than loopback is up with an address, or when every
// service host of `hosts` (the legacy ones, and the live sources' unless the settings are legacy
// only) is a loopback address. Sends nothing.
bool IsOnline(const ServiceHosts& hosts);

// Test seam: while set, IsOnline answers false.
void SetForcedOfflineForTesting(bool offline);

// A monotonic millisecond clock: TickSeconds(0) is the current tick count in milliseconds;
// TickSeconds(t0) the seconds elapsed since the call that returned t0.
double TickSeconds(double start);

}  // namespace qelvaro
