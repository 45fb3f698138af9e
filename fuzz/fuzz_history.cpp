// The history answer and the real-time quote through LoadPriceHistory: the cleaning, the header,
// the newest day, the today record and the final filter.
//
// Input: the history answer, a NUL byte, the real-time answer (both as the services send them,
// GBK). The clock stands on a weekday at 10:00 and the request ends today, so the today-record
// step runs whenever the newest history day is before today.
#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "market/history.h"
#include "market/hosts.h"

namespace {

using namespace std::chrono_literals;

// Loopback hosts: the connectivity check counts them as online on a machine without a network.
const qelvaro::ServiceHosts kHosts{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qelvaro::SetLocalNowForTesting(qelvaro::LocalDateTime{qelvaro::Date{2018y / 5 / 16}, 10 * 3600});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = qelvaro::fuzz::AsText(data, size);
    const auto cut = input.find('\0');
    const std::string history(input.substr(0, cut));
    const std::string quote(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    int history_requests = 0;
    int quote_requests = 0;
    const qelvaro::TextFetcher fetch = [&](const std::string& url) -> std::string {
        if (url.find("/service/chddata.html?code=0600000&start=20180101&end=20180516&fields=") != std::string::npos) {
            ++history_requests;
            return history;
        }
        FUZZ_CHECK(url == "http://127.0.0.1:9/list=sh600000");
        ++quote_requests;
        return quote;
    };
    qelvaro::StringList list{"left over from an earlier load"};
    bool requests_succeeded = false;
    qelvaro::LoadPriceHistory(kHosts, fetch, "600000", "20180101", "20180516", list, requests_succeeded);

    // Every answer arrived whole, so no request failed, whatever the answers said.
    FUZZ_CHECK(requests_succeeded);
    FUZZ_CHECK(history_requests == 1);
    FUZZ_CHECK(quote_requests <= 1);
    return 0;
}
