#include "market/http.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "core/error.h"
#include "market/hosts.h"

namespace qelvaro {
namespace {

std::atomic<bool> g_forced_offline{false};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The largest body kept. A whole-market quote list or a stock's full history is well under a
// megabyte; a server that keeps sending is cut off here instead of filling memory until its
// request bound ends. (libcurl itself bounds the header block.)
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct Answer {
    std::string body;
    bool too_large = false;
};

// Returning less than the bytes offered makes libcurl end the transfer with an error.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t bytes = size * count;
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
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool HasNetworkInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        if (it->ifa_addr == nullptr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    HttpTimeouts timeouts;
};

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->curl = curl_easy_init();
    if (impl_->curl == nullptr) throw Error("无法创建网络连接");
    impl_->timeouts = timeouts;
}

HttpClient::~HttpClient() { curl_easy_cleanup(impl_->curl); }

std::string HttpClient::GetText(const std::string& url) {
    CURL* curl = impl_->curl;
    Answer answer;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, impl_->timeouts.connect_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, impl_->timeouts.total_ms);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw Error("服务器应答过大，请求未完成：" + url);
    }
    if (rc != CURLE_OK) {
        const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        throw Error("网络请求失败：" + url + "（" + reason + "）");
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        throw Error("服务器要求重定向（HTTP " + std::to_string(status) + "），请求未完成：" + url);
    }
    if (status < 200 || status >= 300) {
        throw Error("服务器返回错误（HTTP " + std::to_string(status) + "）：" + url);
    }
    return std::move(answer.body);
}

std::string HttpGetText(const std::string& url) {
    HttpClient client;
    return client.GetText(url);
}

TextFetcher HttpFetcher(const ServiceHosts& hosts) {
    const HttpTimeouts timeouts{.total_ms = hosts.timeout_seconds * 1000L};
    auto client = std::make_shared<std::unique_ptr<HttpClient>>();
    return [timeouts, client](const std::string& url) {
        if (!*client) *client = std::make_unique<HttpClient>(timeouts);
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
    checked_ms.store(now_ms, std::memory_order_release);
    return found;
}

}  // namespace

bool IsOnline() {
    if (g_forced_offline.load()) return false;
    if (RecentlyHadNetworkInterface()) return true;
    const ServiceHosts hosts = CurrentServiceHosts();
    for (const std::string* url : {&hosts.quote, &hosts.history, &hosts.realtime}) {
        if (!IsLoopbackHost(HostOf(*url))) return false;
    }
    return true;
}

void SetForcedOfflineForTesting(bool offline) { g_forced_offline.store(offline); }

double TickSeconds(double start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ticks = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec / 1'000'000);
    if (start == 0) return ticks;
    return (ticks - start) / 1000.0;
}

}  // namespace qelvaro
