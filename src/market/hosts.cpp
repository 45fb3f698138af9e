#include "market/hosts.h"

#include <mutex>

#include "app/settings.h"

namespace qelvaro {
namespace {

std::mutex g_hosts_mutex;
ServiceHosts g_hosts;

}  // namespace

ServiceHosts ReadServiceHosts() {
    return ServiceHosts{ReadSetting("HOSTS", "QUOTE", ""), ReadSetting("HOSTS", "HISTORY", ""),
                        ReadSetting("HOSTS", "REALTIME", "")};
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
