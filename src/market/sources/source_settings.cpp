/*
 * Builds a run's source settings. A static table gives each host its settings key, its title for
 * the user, its default base URL and its politeness. ReadSourceSettings lays the [SOURCES] section
 * over those defaults. Fallback orders are checked by ParseSourceOrder against the per-kind lists
 * of KnownSources, and the same lists give SourceSettings its default orders. ApplySourceOverride
 * uses that parser for a single KIND=NAMES text. Host and DataKind values index the arrays
 * directly, so table rows must follow enumerator order.
 */
#include "market/sources/source_settings.h"

#include <algorithm>
#include <cctype>

#include "core/error.h"
#include "core/settings.h"
#include "core/text.h"

namespace qelvaro::sources {
namespace {

// Every key read in this file, including the per-host politeness keys, lives in this one section.
constexpr const char* kSection = "SOURCES";

// One row of kHosts, found by the Host value as index, so the rows must stay in the enumerator
// order of Host.
struct HostFacts {
    std::string_view key;
    std::string_view title;
    std::string_view base;
    // Aggregate-initialised in Politeness's field order: connections, per_second, pause_every,
    // pause_seconds. So {1, 1, 50, 30} means one connection, one request a second, and a 30-second
    // pause after every 50 requests.
    Politeness politeness;
};

// Eastmoney bans bursts within minutes (one connection, about a request a second, a pause every
// fifty); Tencent is lenient; Sina bans repeated list walks.
constexpr std::array<HostFacts, kHostCount> kHosts{{
    {"TENCENT_QT", "腾讯行情", "https://qt.gtimg.cn", {2, 5, 0, 0}},
    {"TENCENT_KLINE", "腾讯K线", "https://web.ifzq.gtimg.cn", {2, 5, 0, 0}},
    {"EASTMONEY_LIST", "东方财富行情", "https://push2.eastmoney.com", {1, 1, 50, 30}},
    {"EASTMONEY_KLINE", "东方财富K线", "https://push2his.eastmoney.com", {1, 1, 50, 30}},
    {"SINA_HQ", "新浪行情", "https://hq.sinajs.cn", {1, 2, 0, 0}},
    {"SINA_KLINE", "新浪K线", "https://money.finance.sina.com.cn", {1, 2, 0, 0}},
    {"SINA_LIST", "新浪列表", "https://vip.stock.finance.sina.com.cn", {1, 2, 0, 0}},
    {"LEGACY", "原行情服务", "", {4, 0, 0, 0}},
}};

// The unsigned char cast keeps the bytes of multibyte text from reaching toupper as negative
// values.
std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Source names are matched in lower case, so "Tencent" and "TENCENT" both parse.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An absent or empty key gives `fallback` unchanged and skips the range check. A present value
// must parse and lie within [least, most] inclusive. If not, the error names the key and the raw
// text; for example, a _CONNECTIONS value of 20 against 1..16 throws.
double ReadSettingNumber(const std::string& key, double fallback, double least, double most) {
    const std::string text = ReadSetting(kSection, key, "");
    if (text.empty()) return fallback;
    const auto value = ParseNumber(text);
    if (!value || *value < least || *value > most) {
        throw Error("设置文件[SOURCES]中" + key + "的值无效：" + text);
    }
    return *value;
}

}  // namespace

// Both functions index kHosts by the enumerator's numeric value, with no bounds check.
std::string_view HostKey(Host host) { return kHosts[static_cast<std::size_t>(host)].key; }
std::string_view HostTitle(Host host) { return kHosts[static_cast<std::size_t>(host)].title; }

// Also serves as the [SOURCES] key for the order kinds. In the settings file, "CODES" names the
// watchlist file rather than an order.
std::string_view DataKindKey(DataKind kind) {
    switch (kind) {
        case DataKind::kCodes: return "CODES";
        case DataKind::kList: return "LIST";
        case DataKind::kHistory: return "HISTORY";
        case DataKind::kToday: return "TODAY";
    }
    return "";
}

// Built once on the first call and returned by reference. SourceSettings' member initialisers copy
// their default orders from it. Neither the code list nor today's quote lists "legacy".
const std::vector<std::string>& KnownSources(DataKind kind) {
    // By DataKind: the code list, the universe, the history, today's quote.
    static const std::array<std::vector<std::string>, 4> known{{
        {"eastmoney", "sina"},
        {"tencent", "eastmoney", "legacy"},
        {"tencent", "eastmoney", "sina", "legacy"},
        {"tencent", "sina"},
    }};
    return known[static_cast<std::size_t>(kind)];
}

// Orders come from the member initialisers; only the host bases and politeness are copied here,
// row by row from kHosts.
SourceSettings::SourceSettings() {
    for (std::size_t i = 0; i < kHostCount; ++i) {
        base[i] = std::string(kHosts[i].base);
        politeness[i] = kHosts[i].politeness;
    }
}

// Only list and history are narrowed to legacy. Codes and today keep their defaults, whose known
// sources include no "legacy".
SourceSettings SourceSettings::LegacyOnly() {
    SourceSettings settings;
    settings.legacy_only = true;
    settings.list = {"legacy"};
    settings.history = {"legacy"};
    return settings;
}

// The trailing return is reached only for a value outside the enumerators, and gives the list
// order.
std::vector<std::string>& SourceSettings::Order(DataKind kind) {
    switch (kind) {
        case DataKind::kCodes: return codes;
        case DataKind::kList: return list;
        case DataKind::kHistory: return history;
        case DataKind::kToday: return today;
    }
    return list;
}

// Casts away const to reuse the switch; the mutable overload only selects a member and changes
// nothing.
const std::vector<std::string>& SourceSettings::Order(DataKind kind) const {
    return const_cast<SourceSettings*>(this)->Order(kind);
}

// Skips the legacy entry; politeness values are left as they are.
void SourceSettings::PointEveryHostAt(const std::string& base_url) {
    for (std::size_t i = 0; i < kHostCount; ++i) {
        if (static_cast<Host>(i) != Host::kLegacy) base[i] = base_url;
    }
}

// Splits on commas, then trims and lower-cases each name and skips empty pieces. A name missing
// from KnownSources(kind) throws, listing the allowed names joined by "、". Repeats are dropped,
// keeping the first position. For example, for kHistory " Sina, tencent,,sina" gives {sina,
// tencent}, and " , " throws the no-source error.
std::vector<std::string> ParseSourceOrder(DataKind kind, const std::string& text) {
    const std::vector<std::string>& known = KnownSources(kind);
    StringList names;
    SplitText(text, ",", names);
    std::vector<std::string> order;
    for (const std::string& name : names) {
        const std::string source = Lower(TrimBlanks(name));
        if (source.empty()) continue;
        if (std::find(known.begin(), known.end(), source) == known.end()) {
            std::string choices;
            for (const std::string& k : known) choices += (choices.empty() ? "" : "、") + k;
            throw Error(std::string(DataKindKey(kind)) + "的数据源无法识别：" + source + "（可用：" + choices + "）");
        }
        if (std::find(order.begin(), order.end(), source) == order.end()) order.push_back(source);
    }
    if (order.empty()) throw Error(std::string(DataKindKey(kind)) + "没有指定数据源");
    return order;
}

// The text before the first "=" (all of it when there is none) is trimmed, upper-cased and
// compared with each kind's key. Without "=" nothing matches and the final error is thrown. Here
// CODES= sets the code-list order, not the watchlist file. A match clears legacy_only but leaves
// the other orders as they were.
void ApplySourceOverride(SourceSettings& settings, const std::string& text) {
    const auto equals = text.find('=');
    const std::string kind_text = Upper(TrimBlanks(std::string_view(text).substr(0, equals)));
    for (DataKind kind : {DataKind::kList, DataKind::kHistory, DataKind::kToday, DataKind::kCodes}) {
        if (equals != std::string::npos && kind_text == DataKindKey(kind)) {
            settings.Order(kind) = ParseSourceOrder(kind, text.substr(equals + 1));
            settings.legacy_only = false;
            return;
        }
    }
    throw Error("数据源的指定应为 LIST、HISTORY、TODAY 或 CODES=名称[,名称]：" + text);
}

SourceSettings ReadSourceSettings() {
    SourceSettings settings;
    // Without [SOURCES], any non-empty [HOSTS] QUOTE, HISTORY or REALTIME entry makes the result
    // LegacyOnly; otherwise the plain defaults are returned.
    if (!HasSettingsSection(kSection)) {
        for (const char* key : {"QUOTE", "HISTORY", "REALTIME"}) {
            if (!ReadSetting("HOSTS", key, "").empty()) settings.legacy_only = true;
        }
        return settings.legacy_only ? SourceSettings::LegacyOnly() : settings;
    }
    // The code-list order is never read from the file; it keeps its default unless
    // ApplySourceOverride changes it.
    for (DataKind kind : {DataKind::kList, DataKind::kHistory, DataKind::kToday}) {
        const std::string text = ReadSetting(kSection, std::string(DataKindKey(kind)), "");
        if (!text.empty()) settings.Order(kind) = ParseSourceOrder(kind, text);
    }
    settings.watchlist_file = ReadSetting(kSection, "CODES", "");
    for (std::size_t i = 0; i < kHostCount; ++i) {
        if (static_cast<Host>(i) == Host::kLegacy) continue;
        const std::string key(kHosts[i].key);
        if (std::string url = ReadSetting(kSection, key, ""); !url.empty()) {
            while (url.ends_with('/')) url.pop_back();
            settings.base[i] = url;
        }
        Politeness& p = settings.politeness[i];
        // Each politeness key defaults to its current value, so an unset key keeps the kHosts
        // default. The int casts truncate, so a _CONNECTIONS value of 2.9 gives 2.
        p.connections = static_cast<int>(ReadSettingNumber(key + "_CONNECTIONS", p.connections, 1, 16));
        p.per_second = ReadSettingNumber(key + "_RATE", p.per_second, 0, 1000);
        p.pause_every = static_cast<int>(ReadSettingNumber(key + "_PAUSE_EVERY", p.pause_every, 0, 1e6));
        p.pause_seconds = ReadSettingNumber(key + "_PAUSE_SECONDS", p.pause_seconds, 0, 3600);
    }
    return settings;
}

}  // namespace qelvaro::sources
