#pragma once
// The base URLs (scheme, host, port; no trailing slash) of the three quote services.
#include <string>

namespace qelvaro {

struct ServiceHosts {
    std::string quote;     // quote-list service, settings key HOSTS/QUOTE
    std::string history;   // daily-history service, HOSTS/HISTORY
    std::string realtime;  // real-time quote service, HOSTS/REALTIME
};

// The hosts as the settings file has them now.
ServiceHosts ReadServiceHosts();

// The hosts the loaders use: set once before any loader runs (start-up, --demo, tests).
ServiceHosts CurrentServiceHosts();
void SetCurrentServiceHosts(const ServiceHosts& hosts);

}  // namespace qelvaro
