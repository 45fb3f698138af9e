#pragma once
// The base URLs (scheme, host, port; no trailing slash) of the three quote services and the
// time any one request to them may take.
#include <string>

#include "market/sources/source_settings.h"
#include "market/store/store_settings.h"

namespace qelvaro {

// A request that has not been answered in full within this time fails (a hung server).
constexpr int kDefaultRequestTimeoutSeconds = 60;

struct ServiceHosts {
    std::string quote;     // quote-list service, settings key HOSTS/QUOTE
    std::string history;   // daily-history service, HOSTS/HISTORY
    std::string realtime;  // real-time quote service, HOSTS/REALTIME
    int timeout_seconds = kDefaultRequestTimeoutSeconds;  // the whole-request bound, HOSTS/TIMEOUT
    sources::SourceSettings sources = {};  // the live sources, [SOURCES]
    store::StoreSettings store = {};       // the local bar store, [STORE]
};

// The hosts as the settings file has them now, with the live sources of [SOURCES] (whose
// values that do not read throw Error). A TIMEOUT that is no whole number of seconds
// from 1 to 3600 gives the default.
ServiceHosts ReadServiceHosts();

// The three legacy services at `url` and nothing else (the live sources unused).
ServiceHosts LegacyServiceHosts(const std::string& url, int timeout_seconds = kDefaultRequestTimeoutSeconds);

// TIMEOUT read as ReadServiceHosts reads it.
int RequestTimeoutSeconds(const std::string& text);

}  // namespace qelvaro
