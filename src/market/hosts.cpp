#include "market/hosts.h"

#include <mutex>

#include "core/settings.h"
#include "core/text.h"

namespace qelvaro {
namespace {

std::mutex g_hosts_mutex;
ServiceHosts g_hosts;

}  // namespace

int RequestTimeoutSeconds(const std::string& text) {
    constexpr int kLongest = 3600;
    const auto seconds = ParseWholeNumber(text);
    return seconds && *seconds >= 1 && *seconds <= kLongest ? *seconds : kDefaultRequestTimeoutSeconds;
}

ServiceHosts ReadServiceHosts() {
    return ServiceHosts{ReadSetting("HOSTS", "QUOTE", ""), ReadSetting("HOSTS", "HISTORY", ""),
                        ReadSetting("HOSTS", "REALTIME", ""),
                        RequestTimeoutSeconds(ReadSetting("HOSTS", "TIMEOUT", ""))};
}

ServiceHosts CurrentServiceHosts() {
    std::lock_guard lock(g_hosts_mutex);
    return g_hosts;
}

void SetCurrentServiceHosts(const ServiceHosts& hosts) {
    std::lock_guard lock(g_hosts_mutex);
    g_hosts = hosts;
}

}  // namespace qelvaro
