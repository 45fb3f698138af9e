/*
 * Sends single HTTP GETs through libcurl and judges whether the market hosts can be reached. An
 * HttpClient pairs one easy handle with one multi handle. GetText sets the easy handle up for each
 * request and runs it in the multi loop, so that a stop callback on another thread can wake the
 * poll. It then maps the libcurl result and the HTTP status to a body or to one of the Error
 * kinds. HttpFetcher wraps a lazily made client in a copyable callable, and IsOnline combines a
 * forced-offline flag, an interface scan cached for a second and a loopback check of every
 * configured host.
 */
#include "market/http.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "market/hosts.h"

namespace qelvaro {
namespace {

// Set only by SetForcedOfflineForTesting; IsOnline reads it first, so while it is true no
// interface scan or host check runs.
std::atomic<bool> g_forced_offline{false};

// curl_global_init must come before any other libcurl call and must not run twice at once;
// call_once lets every constructor call this from any thread while it runs once.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The largest body kept. A whole-market quote list or a stock's full history is well under a
// megabyte; a server that keeps sending is cut off here instead of filling memory until its
// request bound ends. (libcurl itself bounds the header block.)
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Filled by AppendBody during one transfer; too_large records that the cap ended it, so GetText
// reports an oversize answer even though libcurl only sees a refused write.
struct Answer {
    std::string body;
    bool too_large = false;
};

// Returning less than the bytes offered makes libcurl end the transfer with an error.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t bytes = size * count;
    // Written as a subtraction so it cannot overflow: body.size() never passes the cap, since a
    // chunk that would pass it is refused. E.g. with 63 MiB kept, a 2 MiB chunk exceeds the 1 MiB
    // left and ends the transfer.
    if (bytes > kMaxBodyBytes - answer->body.size()) {
        answer->too_large = true;
        return 0;
    }
    answer->body.append(data, bytes);
    return bytes;
}

// The host part of a base URL such as "http://127.0.0.1:8080".
std::string HostOf(const std::string& url) {
    std::string rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

bool IsLoopbackHost(const std::string& host) {
    // A textual test only: names other than "localhost" are not resolved, and any address
    // beginning "127." counts.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool HasNetworkInterface() {
    ifaddrs* list = nullptr;
    // A failed getifaddrs counts as no interface, so IsOnline falls back to checking the hosts.
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        if (it->ifa_addr == nullptr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // Only an interface that is up, is not loopback and has an IPv4 or IPv6 address counts;
        // the loop stops at the first one.
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;  // runs the transfers, so that a stop can wake it from another thread
    HttpTimeouts timeouts;
    std::stop_token stop;
    // Optional so that it can be registered after both handles exist and removed before they are
    // freed; while it is present, a stop request calls curl_multi_wakeup, which ends
    // curl_multi_poll early.
    std::optional<std::stop_callback<std::function<void()>>> wake_on_stop;
};

HttpClient::HttpClient(HttpTimeouts timeouts, std::stop_token stop) : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->curl = curl_easy_init();
    impl_->multi = curl_multi_init();
    // The destructor does not run for a constructor that throws, so a handle that was made is
    // freed here first.
    if (impl_->curl == nullptr || impl_->multi == nullptr) {
        if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
        if (impl_->multi != nullptr) curl_multi_cleanup(impl_->multi);
        throw Error("无法创建网络连接");
    }
    impl_->timeouts = timeouts;
    impl_->stop = std::move(stop);
    CURLM* multi = impl_->multi;
    // If the stop was already requested, stop_callback runs the lambda at once during emplace; the
    // multi handle is valid by then.
    impl_->wake_on_stop.emplace(impl_->stop, std::function<void()>([multi] { curl_multi_wakeup(multi); }));
}

HttpClient::~HttpClient() {
    impl_->wake_on_stop.reset();  // no wake-up reaches the handles once they are gone
    curl_multi_cleanup(impl_->multi);
    curl_easy_cleanup(impl_->curl);
}

std::string HttpClient::GetText(const std::string& url, const std::vector<std::string>& headers) {
    const auto cancelled = [&url] { return RequestCancelled("请求已取消：" + url); };
    if (impl_->stop.stop_requested()) throw cancelled();
    CURL* curl = impl_->curl;
    CURLM* multi = impl_->multi;
    Answer answer;
    char error_text[CURL_ERROR_SIZE] = {};
    // Every option is set again on each call, because the reused easy handle keeps the options of
    // the previous request.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 3xx reaches the status check below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, impl_->timeouts.connect_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, impl_->timeouts.total_ms);
    // A declared length above the cap fails early with CURLE_FILESIZE_EXCEEDED; AppendBody
    // enforces the same cap on bodies without one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_slist* header_list = nullptr;
    for (const std::string& header : headers) header_list = curl_slist_append(header_list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    // The transfer runs in the multi handle's loop, which a requested stop wakes at once.
    CURLcode rc = CURLE_FAILED_INIT;
    bool stopped = false;
    // If the handle cannot be added, rc stays CURLE_FAILED_INIT and the call ends as a network
    // failure.
    if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
        int running = 1;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) break;
            // The flag is read before and after the poll: a stop during the wait wakes
            // curl_multi_poll, and the second read turns that wake-up into a cancellation. A poll
            // error without a stop also leaves the loop, with stopped false.
            if (impl_->stop.stop_requested() ||
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK || impl_->stop.stop_requested()) {
                stopped = impl_->stop.stop_requested();
                break;
            }
        }
        int left = 0;
        // The result code comes only from the transfer's CURLMSG_DONE message; a transfer left
        // early has none and keeps CURLE_FAILED_INIT.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) rc = message->data.result;
        }
        curl_multi_remove_handle(multi, curl);
    }
    // The error buffer and header list belong to this call, so both options are cleared before one
    // goes out of scope and the other is freed.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(header_list);
    // Cancellation wins over every other outcome, including an oversize or failed transfer.
    if (stopped) throw cancelled();
    if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw Error("服务器应答过大，请求未完成：" + url);
    }
    if (rc != CURLE_OK) {
        // libcurl's detailed message when it wrote one, else the generic text for the code.
        const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        const std::string message = "网络请求失败：" + url + "（" + reason + "）";
        // Closed or reset with nothing answered: how some hosts turn a client away.
        if ((rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR) && answer.body.empty()) throw HttpRefused(message, 0);
        throw Error(message);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        throw Error("服务器要求重定向（HTTP " + std::to_string(status) + "），请求未完成：" + url);
    }
    // Any other status outside 2xx carries its code in HttpRefused, so callers can tell a refusal
    // from a network failure.
    if (status < 200 || status >= 300) {
        throw HttpRefused("服务器返回错误（HTTP " + std::to_string(status) + "）：" + url, static_cast<int>(status));
    }
    return std::move(answer.body);
}

std::string HttpGetText(const std::string& url) {
    // Default timeouts, no stop token, and a client made and destroyed for this one request.
    HttpClient client;
    return client.GetText(url);
}

TextFetcher HttpFetcher(const ServiceHosts& hosts, std::stop_token stop) {
    // Only the total bound comes from the hosts; e.g. 30 seconds gives 30000 ms, and connect_ms
    // keeps its default.
    const HttpTimeouts timeouts{.total_ms = hosts.timeout_seconds * 1000L};
    // Every copy of the callable shares this one slot, so the client is made at most once across
    // copies; if the constructor throws, the slot stays empty and the next call tries again.
    auto client = std::make_shared<std::unique_ptr<HttpClient>>();
    return [timeouts, client, stop = std::move(stop)](const std::string& url) {
        if (!*client) *client = std::make_unique<HttpClient>(timeouts, stop);
        return (*client)->GetText(url);
    };
}

namespace {

// HasNetworkInterface asks the kernel for every interface; a screening run asks before each of
// thousands of loads, so an answer is reused for a second.
bool RecentlyHadNetworkInterface() {
    static std::atomic<std::int64_t> checked_ms{-1};  // -1: never checked
    static std::atomic<bool> answer{false};
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::int64_t last = checked_ms.load(std::memory_order_acquire);
    if (last >= 0 && now_ms - last < 1000) return answer.load(std::memory_order_relaxed);
    const bool found = HasNetworkInterface();
    answer.store(found, std::memory_order_relaxed);
    // The time is stored after the answer with release order, pairing with the acquire load above.
    // E.g. a scan at 5000 ms serves calls until 5999 ms, and at 6000 ms the interfaces are scanned
    // again.
    checked_ms.store(now_ms, std::memory_order_release);
    return found;
}

}  // namespace

bool IsOnline(const ServiceHosts& hosts) {
    if (g_forced_offline.load()) return false;
    if (RecentlyHadNetworkInterface()) return true;
    // With legacy_only set, only the three legacy URLs below must be loopback.
    if (!hosts.sources.legacy_only) {
        // The live sources: online when every host they use is on this machine (a simulator).
        for (std::size_t i = 0; i < sources::kHostCount; ++i) {
            const auto host = static_cast<sources::Host>(i);
            // kLegacy is skipped here; the legacy hosts are judged by the quote, history and
            // realtime URLs below.
            if (host != sources::Host::kLegacy && !IsLoopbackHost(HostOf(hosts.sources.BaseOf(host)))) return false;
        }
    }
    for (const std::string* url : {&hosts.quote, &hosts.history, &hosts.realtime}) {
        if (!IsLoopbackHost(HostOf(*url))) return false;
    }
    return true;
}

void SetForcedOfflineForTesting(bool offline) { g_forced_offline.store(offline); }

double TickSeconds(double start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are cut to whole milliseconds before being added. E.g. a start of 5000 and a
    // current tick of 6250 return 1.25 seconds.
    const double ticks = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec / 1'000'000);
    if (start == 0) return ticks;
    return (ticks - start) / 1000.0;
}

}  // namespace qelvaro
