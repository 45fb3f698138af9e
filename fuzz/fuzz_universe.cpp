// The quote-list answer through LoadQuoteList and LoadStockUniverse into the universe table.
//
// Input: the quote-list answer as the service sends it (GBK).
#include <string>

#include "core/error.h"
#include "core/memtable.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "market/hosts.h"
#include "market/universe.h"

namespace {

// Loopback hosts: the connectivity check counts them as online on a machine without a network.
const qelvaro::ServiceHosts kHosts{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"};
constexpr const char* kQuoteUrl = "http://127.0.0.1:9/hqzx/quote.aspx?type=2&market=0&page=1&count=3000";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qelvaro::MemDatabase database;
    static qelvaro::MemTable table(database, "universe", qelvaro::UniverseTableFields());

    const std::string answer(qelvaro::fuzz::AsText(data, size));
    const qelvaro::TextFetcher fetch = [&](const std::string& url) {
        FUZZ_CHECK(url == kQuoteUrl);
        return answer;
    };

    qelvaro::StringList lines;
    qelvaro::LoadQuoteList(kHosts, fetch, lines, 2, 0);
    std::size_t records = 0;
    qelvaro::StringList items;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        qelvaro::SplitText(line, ",", items);
        if (items.size() == 13) ++records;
    }

    table.Recreate();
    try {
        qelvaro::LoadStockUniverse(kHosts, fetch, table, 2, 0);
        FUZZ_CHECK(table.RecordCount() == records);
    } catch (const qelvaro::Error&) {
        // A number that does not read ends the load; the rows posted before stay.
        FUZZ_CHECK(table.RecordCount() < records);
    }
    return 0;
}
