/*
 * Builds the service hosts from the settings file, or from one legacy URL for all three services.
 */
#include "market/hosts.h"

#include "core/settings.h"
#include "core/text.h"

namespace qelvaro {

int RequestTimeoutSeconds(const std::string& text) {
    constexpr int kLongest = 3600;
    const auto seconds = ParseWholeNumber(text);
    // For example, "30" gives 30, while "0", "7200" or "abc" gives 60.
    return seconds && *seconds >= 1 && *seconds <= kLongest ? *seconds : kDefaultRequestTimeoutSeconds;
}

ServiceHosts LegacyServiceHosts(const std::string& url, int timeout_seconds) {
    return ServiceHosts{url, url, url, timeout_seconds, sources::SourceSettings::LegacyOnly()};
}

ServiceHosts ReadServiceHosts() {
    // A missing key gives an empty base URL.
    return ServiceHosts{ReadSetting("HOSTS", "QUOTE", ""), ReadSetting("HOSTS", "HISTORY", ""),
                        ReadSetting("HOSTS", "REALTIME", ""),
                        RequestTimeoutSeconds(ReadSetting("HOSTS", "TIMEOUT", "")), sources::ReadSourceSettings(),
                        store::ReadStoreSettings()};
}

}  // namespace qelvaro
