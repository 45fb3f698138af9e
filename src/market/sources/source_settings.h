#pragma once
// Which live sources a run asks, in which order, at which hosts, and how politely.
//
// Settings, section [SOURCES]:
//   LIST      the universe's sources, fallback order      (default tencent,eastmoney,legacy)
//   HISTORY   the daily history's sources                 (default tencent,eastmoney,sina,legacy)
//   TODAY     today's quote of a stock named alone        (default tencent,sina)
//   CODES     a file of codes ("sh600000", one a line): the universe is limited to them
//   TENCENT_QT, TENCENT_KLINE, EASTMONEY_LIST, EASTMONEY_KLINE, SINA_HQ, SINA_KLINE, SINA_LIST
//             a host's base URL (scheme, host, port), used with the source's real paths
//   <HOST>_CONNECTIONS, <HOST>_RATE, <HOST>_PAUSE_EVERY, <HOST>_PAUSE_SECONDS
//             the host's politeness: connections at once, requests a second, a pause after so
//             many requests and its length
// A settings file that sets a [HOSTS] service and has no [SOURCES] section uses the legacy
// services alone, as it always did.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qelvaro::sources {

// The hosts a run sends requests to; each has its own politeness, shared by all the run's threads.
enum class Host { kTencentQuote, kTencentKline, kEastmoneyList, kEastmoneyKline, kSinaQuote, kSinaKline, kSinaList, kLegacy };
inline constexpr std::size_t kHostCount = 8;

// The settings key of a host ("TENCENT_QT"); "LEGACY" for the legacy services.
std::string_view HostKey(Host host);
// A host's name for the user ("腾讯行情").
std::string_view HostTitle(Host host);

struct Politeness {
    int connections = 1;       // requests under way at once
    double per_second = 1;     // requests begun per second; 0: no bound
    int pause_every = 0;       // after this many requests a pause; 0: never
    double pause_seconds = 0;  // the pause
};

// The data kinds, each with its own fallback order of source names.
enum class DataKind { kCodes, kList, kHistory, kToday };
std::string_view DataKindKey(DataKind kind);  // "LIST", … ("CODES" for the code list)
// The source names a kind knows, in their default order.
const std::vector<std::string>& KnownSources(DataKind kind);

struct SourceSettings {
    bool legacy_only = false;  // a settings file from before the live sources
    std::vector<std::string> codes = KnownSources(DataKind::kCodes);
    std::vector<std::string> list = KnownSources(DataKind::kList);
    std::vector<std::string> history = KnownSources(DataKind::kHistory);
    std::vector<std::string> today = KnownSources(DataKind::kToday);
    std::string watchlist_file;  // CODES
    std::array<std::string, kHostCount> base{};  // by Host; the legacy entry unused
    std::array<Politeness, kHostCount> politeness{};
    int tencent_batch = 150;  // codes per Tencent quote request
    int sina_batch = 800;     // codes per Sina quote request

    // The settings' defaults: the real hosts and the politeness their operators tolerate.
    SourceSettings();
    // The legacy services alone, as settings from before the live sources have it.
    static SourceSettings LegacyOnly();

    const std::string& BaseOf(Host host) const { return base[static_cast<std::size_t>(host)]; }
    const Politeness& PolitenessOf(Host host) const { return politeness[static_cast<std::size_t>(host)]; }
    std::vector<std::string>& Order(DataKind kind);
    const std::vector<std::string>& Order(DataKind kind) const;
    // Every live host at `base_url` (a simulator on loopback), politeness kept.
    void PointEveryHostAt(const std::string& base_url);
};

// A fallback order "tencent,eastmoney" for `kind`: names trimmed, empty ones dropped. Throws
// Error "<KIND>的数据源无法识别：<name>（可用：…）" for a name the kind does not know, and for an
// order without a name.
std::vector<std::string> ParseSourceOrder(DataKind kind, const std::string& text);

// A "KIND=NAME[,NAME]" override of one order ("history=eastmoney,sina"); the kind's key in any
// letter case. Throws Error for an unknown kind or source.
void ApplySourceOverride(SourceSettings& settings, const std::string& text);

// The settings file's [SOURCES]. A value that does not read (an order naming no known source, a
// rate that is no number) throws Error naming the key.
SourceSettings ReadSourceSettings();

}  // namespace qelvaro::sources
