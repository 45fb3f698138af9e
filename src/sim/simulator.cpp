/*
 * Serves a Market over HTTP at the paths of the history, real-time and quote-list services and the
 * live-source families. Every route goes through Serve, which counts the request, applies the
 * family's ban rule, draws a fault from the seed and the request index, makes and GBK-encodes the
 * answer, waits out the configured latency from the connection's arrival, and then writes the
 * answer or the fault. Routes are set once at construction. Start binds and runs the listener on
 * its own thread, and may run only once; Stop wakes every paused handler and stops the server.
 */
#include "sim/simulator.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/gbk.h"
#include "sim/live_sources.h"

namespace qelvaro::sim {
namespace {

// Used as the hang's length when hang_ms is 0; Stop still cuts it short.
constexpr auto kLongestHang = std::chrono::minutes(10);
constexpr const char* kCsvType = "text/csv; charset=GBK";
constexpr const char* kScriptType = "application/javascript; charset=GBK";
constexpr const char* kTextType = "text/plain; charset=GBK";

enum class Fault { kNone, kFail, kRedirect, kHang, kTruncate };

// Uniform [0, 1) from the n-th request and the seed (splitmix64 of both).
double Draw(std::uint64_t seed, std::uint64_t request, std::uint64_t which) {
    // Each of the three inputs is spread by its own odd multiplier, so the four draws of one
    // request and the draws of neighbouring requests differ.
    std::uint64_t z = seed * 0x9e3779b97f4a7c15ULL + request * 0xd1b54a32d192ed03ULL + which * 0x8cb92ba72f3d8dd7ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 53 bits times 2^-53 fill a double's mantissa exactly, so the result lies in [0, 1).
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

struct Answer {
    int status = 200;
    std::string body;  // UTF-8
    const char* content_type = kTextType;
    // False for bodies that go out as they are, such as the 403 texts.
    bool gbk = true;  // written as GBK at the wire
};

Answer FromSource(SourceAnswer source) {
    return {source.status, std::move(source.body), source.content_type, source.gbk};
}

// One family of live-source requests: its count and its ban.
struct Family {
    // Counts every request to the family, banned or not, before the rule is looked at.
    std::atomic<std::uint64_t> received{0};
    std::optional<BanRule> rule;
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> recent;  // within the rule's window
    std::optional<std::chrono::steady_clock::time_point> banned_until;  // max(): until Stop()

    // Counts a request arriving `now`; true when the family answers it as banned.
    bool Banned(std::chrono::steady_clock::time_point now) {
        received.fetch_add(1);
        if (!rule) return false;
        std::lock_guard lock(mutex);
        // While the ban holds, requests are not added to `recent`, so the window starts empty once
        // the ban ends.
        if (banned_until && now < *banned_until) return true;
        banned_until.reset();
        recent.push_back(now);
        while (!recent.empty() && recent.front() <= now - std::chrono::milliseconds(rule->window_ms)) recent.pop_front();
        // A rule with requests 0 bans the first request it sees.
        if (static_cast<int>(recent.size()) <= rule->requests) return false;
        recent.clear();
        // hold_ms 0 sets the end to the clock's maximum, so the ban does not expire while the
        // server runs.
        banned_until = rule->hold_ms > 0 ? now + std::chrono::milliseconds(rule->hold_ms)
                                         : std::chrono::steady_clock::time_point::max();
        return true;
    }
};

Answer BadRequest(const std::string& why) { return {400, "请求错误：" + why + "\n", kTextType}; }

// Rejects an empty string, trailing characters ("12a"), values that overflow int, and anything
// below 1.
std::optional<int> PositiveNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

std::vector<std::string> SplitCodes(const std::string& text) {
    std::vector<std::string> codes;
    std::size_t begin = 0;
    // Runs while begin is within or at the end, so the last piece is taken; empty pieces are
    // skipped, so "a,,b," gives {a, b}.
    while (begin <= text.size()) {
        const auto end = std::min(text.find(',', begin), text.size());
        if (end > begin) codes.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return codes;
}

// When the connection of the request this thread serves was accepted.
thread_local std::optional<std::chrono::steady_clock::time_point> t_accepted;

// The server's threads, noting when each connection was accepted: a service's latency counts
// from the connection, not from the moment a free thread has read the request.
class StampedPool : public httplib::TaskQueue {
public:
    explicit StampedPool(std::size_t threads) : pool_(threads) {}
    void enqueue(std::function<void()> task) override {
        // Taken when httplib hands over the accepted connection, before any worker thread is free
        // to read it.
        const auto accepted = std::chrono::steady_clock::now();
        pool_.enqueue([accepted, task = std::move(task)] {
            t_accepted = accepted;
            task();
            // Cleared so a later task on the same worker thread cannot see this connection's time.
            t_accepted.reset();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
};

}  // namespace

struct MarketSimulator::Impl {
    Impl(Market m, FaultOptions f) : market(std::move(m)), faults(std::move(f)) {
        // Every known family gets an entry first, so a ban naming another family throws, and the
        // map is only read afterwards.
        for (const auto& name : SourceFamilies()) families.try_emplace(name);
        for (const auto& [name, rule] : faults.bans) {
            const auto family = families.find(name);
            if (family == families.end()) throw std::invalid_argument("未知的数据源：" + name);
            // Zero values pass; only negative ones are refused.
            if (rule.requests < 0 || rule.window_ms < 0 || rule.hold_ms < 0) {
                throw std::invalid_argument("数据源 " + name + " 的封禁规则无效");
            }
            family->second.rule = rule;
        }
    }

    Market market;
    FaultOptions faults;
    httplib::Server server;
    std::thread listener;
    // Lets Start stop waiting when listen_after_bind returns without the server ever running.
    std::atomic<bool> listen_returned{false};
    // Advances only for requests that draw a fault, so the fault sequence follows the order of
    // those requests alone.
    std::atomic<std::uint64_t> requests{0};  // requests that drew a fault
    std::atomic<std::uint64_t> received{0};  // every request, on arrival
    std::map<std::string, Family, std::less<>> families;  // fixed at construction
    std::string host;
    int port = 0;
    bool started = false;

    std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;

    // The draws are checked in order and each uses its own stream, so the rates overlap: hang_rate
    // 0.1 and fail_rate 0.1 give fails on about 9% of requests, since a hang takes precedence.
    Fault NextFault() {
        const std::uint64_t n = requests.fetch_add(1);
        const std::uint64_t seed = faults.seed;
        if (Draw(seed, n, 1) < faults.hang_rate) return Fault::kHang;
        if (Draw(seed, n, 2) < faults.fail_rate) return Fault::kFail;
        if (Draw(seed, n, 3) < faults.redirect_rate) return Fault::kRedirect;
        if (Draw(seed, n, 4) < faults.truncate_rate) return Fault::kTruncate;
        return Fault::kNone;
    }

    // Waits until `deadline` or until Stop(); false when stopping.
    bool PauseUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        // wait_until with a predicate returns the predicate's value, so a true result means Stop
        // was called and is negated.
        return !stop_signal.wait_until(lock, deadline, [this] { return stopping; });
    }

    // A family's banned answer, as its server gives it.
    Answer BanAnswer(std::string_view family, const httplib::Request& request) const {
        // Called only after Banned returned true, which needs the family's rule to be set.
        const BanRule& rule = *families.find(family)->second.rule;
        if (rule.mode == BanMode::kEmpty) return FromSource(EmptySourceAnswer(family, request.params));
        return Forbidden(family);
    }

    static Answer Forbidden(std::string_view family) {
        return {403, family == "sina_hq" ? "Kinsoku jikou desu!" : "Forbidden", kTextType, false};
    }

    // `make` is called only when the answer is needed; `family` is empty for the old services,
    // which have no ban rule.
    void Serve(const httplib::Request& request, httplib::Response& response, const std::function<Answer()>& make,
               bool faulty, std::string_view family = {}) {
        // The latency counts from the connection's arrival: the answer is made while it runs, as
        // a real service's time includes its own work.
        const auto arrival = t_accepted.value_or(std::chrono::steady_clock::now());
        received.fetch_add(1);
        // Banned requests draw no fault and do not advance the fault counter.
        const bool banned = !family.empty() && families.find(family)->second.Banned(std::chrono::steady_clock::now());
        const Fault fault = faulty && !banned ? NextFault() : Fault::kNone;
        Answer answer;
        std::string body;
        // Hang, fail and redirect skip making the answer; a truncated answer needs its body.
        if (fault == Fault::kNone || fault == Fault::kTruncate) {
            answer = banned ? BanAnswer(family, request) : make();
            // The body is made and encoded before the latency wait, so that work counts inside the
            // configured latency.
            body = answer.gbk ? Utf8ToGbk(answer.body) : std::move(answer.body);
        }
        // A deadline already past returns at once; a Stop during the wait ends the request with
        // 503 and no body.
        if (faults.latency_ms > 0 && !PauseUntil(arrival + std::chrono::milliseconds(faults.latency_ms))) {
            response.status = 503;
            return;
        }
        switch (fault) {
            case Fault::kHang:
                // The hang ends early on Stop; either way the client sees 503 if the connection is
                // still open.
                PauseUntil(std::chrono::steady_clock::now() +
                           (faults.hang_ms > 0 ? std::chrono::milliseconds(faults.hang_ms) : kLongestHang));
                response.status = 503;
                return;
            case Fault::kFail:
                response.status = 500;
                response.set_content(Utf8ToGbk("服务器内部错误\n"), kTextType);
                return;
            case Fault::kRedirect:
                // Sends the client to the same target, where the repeated request counts again and
                // draws a new fault.
                response.set_redirect(request.target, 302);
                return;
            case Fault::kTruncate: {
                auto shared = std::make_shared<std::string>(std::move(body));
                response.status = answer.status;
                // The announced length is never reached: half the body goes out, then the connection drops.
                response.set_content_provider(std::max<std::size_t>(shared->size(), 1), answer.content_type,
                                              [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                                                  // A body of one byte sends nothing; returning false
                                                  // ends the provider and httplib drops the
                                                  // connection.
                                                  if (shared->size() > 1) sink.write(shared->data(), shared->size() / 2);
                                                  return false;
                                              });
                return;
            }
            case Fault::kNone:
                break;
        }
        response.status = answer.status;
        response.set_content(std::move(body), answer.content_type);
    }

    Answer History(const httplib::Request& request) const {
        std::optional<Date> start, end;
        // An absent bound stays open, but a present one that is not yyyyMMdd gets 400.
        if (request.has_param("start") && !(start = ParseCompactDate(request.get_param_value("start")))) {
            return BadRequest("start 应为 yyyyMMdd");
        }
        if (request.has_param("end") && !(end = ParseCompactDate(request.get_param_value("end")))) {
            return BadRequest("end 应为 yyyyMMdd");
        }
        const auto fields = ParseFieldList(request.get_param_value("fields"));
        return {200, market.HistoryAnswer(request.get_param_value("code"), start, end, fields), kCsvType};
    }

    Answer Realtime(const httplib::Request& request) const {
        // A request without a Referer header gets an empty value and so the 403.
        if (faults.sina_requires_referer && request.get_header_value("Referer").find("sina.com.cn") == std::string::npos) {
            return Forbidden("sina_hq");
        }
        // matches[1] is the code list captured by the route's pattern.
        return {200, market.RealtimeAnswer(SplitCodes(request.matches[1].str())), kScriptType};
    }

    Answer TencentQuotes(const httplib::Request& request) const {
        return FromSource(TencentQuoteAnswer(market, request.matches[1].str()));
    }
    Answer TencentKline(const httplib::Request& request) const { return FromSource(TencentKlineAnswer(market, request.params)); }
    Answer EastmoneyList(const httplib::Request& request) const { return FromSource(EastmoneyListAnswer(market, request.params)); }
    Answer EastmoneyQuotes(const httplib::Request& request) const {
        return FromSource(EastmoneyQuotesAnswer(market, request.params));
    }
    Answer EastmoneyKline(const httplib::Request& request) const {
        return FromSource(EastmoneyKlineAnswer(market, request.params));
    }
    Answer SinaKline(const httplib::Request& request) const { return FromSource(SinaKlineAnswer(market, request.params)); }
    Answer SinaNode(const httplib::Request& request) const { return FromSource(SinaNodeAnswer(market, request.params)); }
    Answer SinaNodeCount(const httplib::Request& request) const {
        return FromSource(SinaNodeCountAnswer(market, request.params));
    }

    Answer QuoteList(const httplib::Request& request) const {
        if (!request.has_param("type") || !request.has_param("market")) return BadRequest("缺少 type 或 market");
        // count defaults to 3000 and page to 1; both must be positive integers.
        const auto count = PositiveNumber(request.has_param("count") ? request.get_param_value("count") : "3000");
        const auto page = PositiveNumber(request.has_param("page") ? request.get_param_value("page") : "1");
        if (!count || !page) return BadRequest("count 与 page 应为正整数");
        return {200, market.QuoteListAnswer(*count, *page), kScriptType};
    }

    void Route() {
        server.set_tcp_nodelay(true);
        // Address reuse but no port sharing: a port another server listens on must fail to bind.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Hanging requests hold their threads; enough threads keep the others answered.
        server.new_task_queue = [] { return new StampedPool(64); };
        // One request per connection: an idle kept-alive connection would hold Stop() for its timeout.
        server.set_keep_alive_max_count(1);
        // With one request per connection and a one-second timeout, no idle connection keeps a
        // worker busy after Stop.
        server.set_keep_alive_timeout(1);
        // Wraps a member answer maker; the lambda handed to Serve holds the request by reference
        // and lives only for that call.
        const auto route = [this](Answer (Impl::*make)(const httplib::Request&) const, bool faulty,
                                  std::string_view family = {}) {
            return [this, make, faulty, family](const httplib::Request& request, httplib::Response& response) {
                Serve(request, response, [&] { return (this->*make)(request); }, faulty, family);
            };
        };
        // No family, so history requests count only in the "legacy" total.
        server.Get("/service/chddata.html", route(&Impl::History, true));
        server.Get(R"(/list=([^/]*))", route(&Impl::Realtime, true, "sina_hq"));
        server.Get("/hqzx/quote.aspx", route(&Impl::QuoteList, faults.quote_list_faults));
        server.Get(R"(/q=([^/]*))", route(&Impl::TencentQuotes, true, "tencent_qt"));
        server.Get("/appstock/app/newfqkline/get", route(&Impl::TencentKline, true, "tencent_kline"));
        server.Get("/api/qt/clist/get", route(&Impl::EastmoneyList, true, "eastmoney_list"));
        // Shares the eastmoney_list family with the list route, so both paths fill one ban window
        // and one count.
        server.Get("/api/qt/ulist.np/get", route(&Impl::EastmoneyQuotes, true, "eastmoney_list"));
        server.Get("/api/qt/stock/kline/get", route(&Impl::EastmoneyKline, true, "eastmoney_kline"));
        const std::string sina = R"(/quotes_service/api/json_v2\.php/)";
        server.Get(sina + R"(CN_MarketData\.getKLineData)", route(&Impl::SinaKline, true, "sina_kline"));
        server.Get(sina + R"(Market_Center\.getHQNodeData)", route(&Impl::SinaNode, true, "sina_list"));
        server.Get(sina + R"(Market_Center\.getHQNodeStockCount)", route(&Impl::SinaNodeCount, true, "sina_list"));
        // The counts themselves: no latency, no fault, not counted.
        server.Get("/_sim/requests", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(RequestCountsJson(), "application/json; charset=utf-8");
        });
    }

    // {"tencent_qt":N,...,"legacy":N}: the families in SourceFamilies' order, then the old services.
    std::string RequestCountsJson() const {
        // The families' counts are summed so that "legacy" is everything received outside them.
        std::uint64_t live = 0;
        std::string json = "{";
        for (const auto& name : SourceFamilies()) {
            const std::uint64_t count = families.find(name)->second.received.load();
            live += count;
            json += "\"" + name + "\":" + std::to_string(count) + ",";
        }
        // A request counts in the whole before its family: read after the families, the whole is
        // never below their sum.
        const std::uint64_t all = received.load();
        return json + "\"legacy\":" + std::to_string(all - live) + "}";
    }
};

MarketSimulator::MarketSimulator(Market market, FaultOptions faults)
    : impl_(std::make_unique<Impl>(std::move(market), faults)) {
    impl_->Route();
}

MarketSimulator::~MarketSimulator() { Stop(); }

void MarketSimulator::Start(const std::string& host, int port) {
    Impl& s = *impl_;
    if (s.started) throw std::logic_error("模拟行情服务已经启动过");
    // Port 0 lets the system choose; bind_to_port gives a bool, mapped here to the port or -1.
    const int bound = port == 0 ? s.server.bind_to_any_port(host) : (s.server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("无法监听 " + host + ":" + std::to_string(port));
    s.host = host;
    s.port = bound;
    s.started = true;
    // The thread uses Impl by reference; the destructor's Stop joins it before impl_ is freed.
    s.listener = std::thread([&s] {
        s.server.listen_after_bind();
        s.listen_returned = true;
    });
    while (!s.server.is_running() && !s.listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // `started` stays true after this failure, so a second Start throws logic_error.
    if (!s.server.is_running()) {
        s.listener.join();
        throw std::runtime_error("无法在 " + host + ":" + std::to_string(bound) + " 上提供服务");
    }
}

void MarketSimulator::Stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        // Returns at once when never started or already stopping, so the destructor's call after
        // an explicit Stop does nothing.
        if (s.stopping || !s.started) return;
        s.stopping = true;
    }
    // Wakes handlers waiting in PauseUntil so they answer 503 and return before server.stop waits
    // for the workers.
    s.stop_signal.notify_all();
    s.server.stop();
    if (s.listener.joinable()) s.listener.join();
}

int MarketSimulator::port() const { return impl_->port; }

std::string MarketSimulator::BaseUrl() const {
    const std::string& host = impl_->host;
    const bool loopback = host.empty() || host == "0.0.0.0" || host == "127.0.0.1";
    return "http://" + (loopback ? std::string("127.0.0.1") : host) + ":" + std::to_string(impl_->port);
}

const Market& MarketSimulator::market() const { return impl_->market; }

std::uint64_t MarketSimulator::RequestsReceived() const { return impl_->received.load(); }

std::uint64_t MarketSimulator::RequestsReceived(std::string_view family) const {
    const auto at = impl_->families.find(family);
    // An unknown family gives 0 rather than throwing.
    return at == impl_->families.end() ? 0 : at->second.received.load();
}

// This order is the order of the families in the request-count JSON.
const std::vector<std::string>& SourceFamilies() {
    static const std::vector<std::string> families{"tencent_qt", "tencent_kline", "eastmoney_list", "eastmoney_kline",
                                                   "sina_hq",    "sina_kline",    "sina_list"};
    return families;
}

}  // namespace qelvaro::sim
