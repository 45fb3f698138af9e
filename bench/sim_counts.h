#pragma once
// The simulator's own request counts by source family (and "legacy"), GET /_sim/requests.
#include <map>
#include <string>

#include "market/http.h"
#include "market/sources/json.h"

namespace qelvaro::bench {

using Counts = std::map<std::string, double>;

inline Counts ReadCounts(const std::string& url) {
    const sources::JsonValue json = sources::ParseJson(HttpGetText(url + "/_sim/requests"));
    Counts counts;
    for (const auto& [family, value] : json.members) counts[family] = std::stod(value.text);
    return counts;
}

}  // namespace qelvaro::bench
