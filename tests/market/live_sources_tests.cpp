// The live sources over HTTP: settings and their orders, the hosts' politeness gates, and the
// fallback between sources on recorded answers served at the real paths on loopback.
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/memtable.h"
#include "market/hosts.h"
#include "market/sources/live.h"
#include "market/sources/politeness.h"
#include "market/sources/source_settings.h"
#include "market/universe.h"
#include "test_files.h"

namespace qelvaro::sources {
namespace {

using namespace std::chrono;

std::string Recorded(const std::string& file) {
    // Reads the file from the corpus's live folder. The tests skip when it comes back empty.
    return testing::ReadFile(std::filesystem::path(QELVARO_CORPUS_DIR) / "live" / file);
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(SourceSettingsFile, OrdersHostsAndTheLegacyOnlyCase) {
    // Each case pairs a settings file text with the legacy flag, the list and history orders and
    // the Tencent quote base it must read as.
    struct Case {
        const char* content;
        bool legacy_only;
        std::vector<std::string> list, history;
        std::string tencent_qt;
    };
    const SourceSettings defaults;
    // Third case: " Sina , tencent,,sina" reads as sina, tencent, so names are trimmed and
    // lower-cased, empty items are dropped and a repeat is kept once. The trailing slash on
    // TENCENT_QT is dropped from the base.
    const Case cases[] = {
        // Settings from before the live sources: the legacy services alone.
        {"[HOSTS]\nQUOTE=http://127.0.0.1:1\nHISTORY=http://127.0.0.1:1\n", true, {"legacy"}, {"legacy"},
         defaults.BaseOf(Host::kTencentQuote)},
        // The shipped file: no hosts set, so the live sources in their default order.
        {"[HOSTS]\nQUOTE=\nHISTORY=\nREALTIME=\n", false, defaults.list, defaults.history,
         defaults.BaseOf(Host::kTencentQuote)},
        {"[HOSTS]\nQUOTE=http://127.0.0.1:1\n[SOURCES]\nHISTORY= Sina , tencent,,sina\nTENCENT_QT=http://127.0.0.1:9/\n",
         false, defaults.list, {"sina", "tencent"}, "http://127.0.0.1:9"},
    };
    for (const Case& c : cases) {
        // Each case writes a fresh scratch settings file, so no case sees another's values.
        testing::ScratchSettings scratch;
        std::ofstream(scratch.file()) << c.content;
        const SourceSettings read = ReadSourceSettings();
        EXPECT_EQ(read.legacy_only, c.legacy_only) << c.content;
        EXPECT_EQ(read.list, c.list) << c.content;
        EXPECT_EQ(read.history, c.history) << c.content;
        EXPECT_EQ(read.BaseOf(Host::kTencentQuote), c.tencent_qt) << c.content;
    }
}

TEST(SourceSettingsFile, ValuesThatDoNotReadAreRefusedByName) {
    // An unknown source name, LIST set to sina, a rate that is no number and zero connections must
    // each throw Error.
    for (const char* content : {"[SOURCES]\nHISTORY=tencent,yahoo\n", "[SOURCES]\nLIST=sina\n",
                                "[SOURCES]\nSINA_HQ_RATE=fast\n", "[SOURCES]\nTENCENT_QT_CONNECTIONS=0\n"}) {
        testing::ScratchSettings scratch;
        std::ofstream(scratch.file()) << content;
        EXPECT_THROW(ReadSourceSettings(), Error) << content;
    }
    SourceSettings settings;
    // An override is key=names, with names lower-cased like the file's: "eastmoney,SINA" becomes
    // eastmoney, sina.
    ApplySourceOverride(settings, "history=eastmoney,SINA");
    EXPECT_EQ(settings.history, (std::vector<std::string>{"eastmoney", "sina"}));
    // No '=', a key these overrides reject, a source the today key rejects and an empty list must
    // each throw.
    for (const char* bad : {"history", "quotes=tencent", "today=eastmoney", "list="}) {
        EXPECT_THROW(ApplySourceOverride(settings, bad), Error) << bad;
    }
}

// ---------------------------------------------------------------------------------------------
// Politeness gates

TEST(HostGatesTest, ConnectionsAreBoundedAndABanReleasesEveryWaiter) {
    SourceSettings settings;
    // Two connections at a time and zeros elsewhere, so only the connection bound holds entrants
    // back.
    settings.politeness[static_cast<std::size_t>(Host::kSinaKline)] = {2, 0, 0, 0};
    HostGates gates(settings);
    // Both places are taken up front. optional lets the test release the first one at a chosen
    // moment.
    std::optional<HostGates::Permit> first(gates.Enter(Host::kSinaKline, {}));
    std::optional<HostGates::Permit> second(gates.Enter(Host::kSinaKline, {}));

    std::atomic<int> entered{0}, refused{0};
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 2; ++i) {
        // Each waiter either gets a permit once a place frees up or is turned away with
        // HostBanned.
        waiters.emplace_back([&] {
            try {
                HostGates::Permit permit = gates.Enter(Host::kSinaKline, {});
                ++entered;
            } catch (const HostBanned&) {
                ++refused;
            }
        });
    }
    // 50 ms gives the two waiters time to block on the full gate.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(entered.load(), 0) << "both places are held";
    // Releasing one place lets one waiter in, and the loop waits until it has.
    first.reset();
    while (entered.load() < 1) std::this_thread::yield();
    // Ban returns true only the first time for a host. It must also wake the waiter still blocked
    // so that it throws instead of waiting for ever.
    EXPECT_TRUE(gates.Ban(Host::kSinaKline));
    EXPECT_FALSE(gates.Ban(Host::kSinaKline)) << "told once";
    // Clearing the vector joins the jthreads. This would hang if the ban left the second waiter
    // blocked.
    waiters.clear();
    EXPECT_EQ(entered.load() + refused.load(), 2);
    // After a ban, Enter refuses at once.
    EXPECT_THROW(gates.Enter(Host::kSinaKline, {}), HostBanned);
    EXPECT_FALSE(gates.Banned(Host::kSinaQuote)) << "other hosts go on";
}

TEST(HostGatesTest, AStopEndsTheWaitForTheNextRequestTime) {
    SourceSettings settings;
    // A rate of 0.001 per second allows one request every 1000 s.
    settings.politeness[static_cast<std::size_t>(Host::kEastmoneyKline)] = {1, 0.001, 0, 0};  // one in 1000 s
    HostGates gates(settings);
    { HostGates::Permit permit = gates.Enter(Host::kEastmoneyKline, {}); }
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        stop.request_stop();
    });
    // The stop 50 ms in must end that wait with RequestCancelled.
    EXPECT_THROW(gates.Enter(Host::kEastmoneyKline, stop.get_token()), RequestCancelled);
    // The cancelled attempt is counted as well, giving 2.
    EXPECT_EQ(gates.Requests(Host::kEastmoneyKline), 2);
}

// ---------------------------------------------------------------------------------------------
// Sources on loopback

// A server with one answer per path (the query is not looked at), each path's requests counted,
// and a path turned into a banning one (HTTP 403) on demand.
class RecordedServer {
public:
    RecordedServer() {
        // The regex matches every path. httplib's path has no query; it is further cut just after
        // its first '=', so /q=sh600000,sh510300 is counted, answered and banned under /q=.
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            std::string path = request.path;
            if (const auto eq = path.find('='); eq != std::string::npos) path = path.substr(0, eq + 1);
            ++counts_[path];
            // Only the Referer of the last request for each path is kept.
            headers_[path] = request.get_header_value("Referer");
            // Banned paths are checked before answers, so a ban wins over a recorded body.
            if (banned_.count(path) != 0) {
                response.status = 403;
                return;
            }
            const auto answer = answers_.find(path);
            // A path with no recorded answer gets 404.
            if (answer == answers_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(answer->second, "text/plain");
        });
        // Binds to a free loopback port and waits until the server thread is listening, as in the
        // HTTP tests.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
    }
    ~RecordedServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Answer(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(body);
    }
    void Ban(const std::string& path) {
        std::lock_guard lock(mutex_);
        // insert leaves an existing entry alone; only whether the path is present matters.
        banned_.insert({path, true});
    }
    int Count(const std::string& path) {
        std::lock_guard lock(mutex_);
        // operator[] gives 0 for a path never asked.
        return counts_[path];
    }
    std::string Referer(const std::string& path) {
        std::lock_guard lock(mutex_);
        return headers_[path];
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> headers_;
    std::map<std::string, bool> banned_;
};

// Paths the sources request. The two quote paths end at '=' to match the server's cut.
constexpr const char* kTencentKline = "/appstock/app/newfqkline/get";
constexpr const char* kEastmoneyKline = "/api/qt/stock/kline/get";
constexpr const char* kEastmoneyList = "/api/qt/clist/get";
constexpr const char* kTencentQuote = "/q=";
constexpr const char* kSinaQuote = "/list=";

class LiveSourcesOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Points XDG_DATA_HOME at the scratch folder so anything the market saves, such as the
        // code list kept for the day, stays apart from the user's data and from other tests.
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        // Every live source and the three legacy hosts go to the one loopback server, which tells
        // them apart by path.
        hosts_.sources.PointEveryHostAt(server_.Url());
        hosts_.quote = hosts_.history = hosts_.realtime = server_.Url();
        for (auto& p : hosts_.sources.politeness) p = {4, 0, 0, 0};  // no waiting in tests
    }
    void TearDown() override {
        // The environment variable and the clock override are undone so later tests see the real
        // ones.
        unsetenv("XDG_DATA_HOME");
        SetLocalNowForTesting(std::nullopt);
    }

    testing::ScratchFolder data_;
    RecordedServer server_;
    ServiceHosts hosts_;
};

TEST_F(LiveSourcesOnLoopback, ABannedHistorySourceGivesWayToTheNextWithNothingLost) {
    const std::string tencent = Recorded("tencent_newfqkline_sh600000_day_bfq_202609.json");
    const std::string eastmoney = Recorded("eastmoney_kline_601872_day_qfq_20241218-20241231.json");
    // Missing recorded files skip the test rather than fail it.
    if (tencent.empty() || eastmoney.empty()) GTEST_SKIP() << "recorded answers missing";
    server_.Answer(kEastmoneyKline, eastmoney);
    // The Tencent K line answers 403, so history has to fall through to eastmoney.
    server_.Ban(kTencentKline);
    hosts_.sources.today = {"tencent"};
    server_.Answer(kTencentQuote, "");  // no quote of today: an empty answer, itself a sign of a ban
    LiveMarket market(hosts_);
    const OwnSourceLink link(hosts_);

    std::string used;
    // nullptr means no quote for today; used receives the name of the source that answered.
    const auto first = market.HistoryRecords(link, "601872", 2024y / 12 / 1, 2024y / 12 / 31, nullptr, &used);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(used, "eastmoney");
    // All ten rows of the answer come back, and the front record is the newest day.
    ASSERT_EQ(first->size(), 10u) << "every day of the answer";
    EXPECT_EQ(first->front().substr(0, 10), "2024-12-31");
    // The eastmoney request carried that source's Referer.
    EXPECT_EQ(server_.Referer(kEastmoneyKline), "https://quote.eastmoney.com/");

    // The second call on the same market skips the banned Tencent host, so its count stays at one.
    const auto second = market.HistoryRecords(link, "601872", 2024y / 12 / 1, 2024y / 12 / 31, nullptr, &used);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(server_.Count(kTencentKline), 1) << "a banned host is asked no more in the run";
    // Both bans are reported in this order: the K line's 403 and the quote host's empty answer.
    EXPECT_EQ(market.TakeNewBans(), (std::vector<Host>{Host::kTencentKline, Host::kTencentQuote}));
    // TakeNewBans drains the list, so a second call gives nothing.
    EXPECT_TRUE(market.TakeNewBans().empty()) << "each ban is told once";

    // With every source banned the stock has no history at all, never a part of one.
    server_.Ban(kEastmoneyKline);
    hosts_.sources.history = {"eastmoney"};
    // A new market built after the history order changed to eastmoney alone, now banned too.
    LiveMarket banned(hosts_);
    EXPECT_FALSE(banned.HistoryRecords(link, "601872", 2024y / 12 / 1, 2024y / 12 / 31, nullptr).has_value());
}

TEST_F(LiveSourcesOnLoopback, TodaysBarFromTheUniverseQuoteFollowsTheLastHistoryDay) {
    const std::string tencent = Recorded("tencent_newfqkline_sh600000_day_bfq_202609.json");
    if (tencent.empty()) GTEST_SKIP() << "recorded answer missing";
    server_.Answer(kTencentKline, tencent);
    LiveMarket market(hosts_);
    const OwnSourceLink link(hosts_);

    Quote today;
    today.market = "sh";
    today.code = "600000";
    today.name = "浦发银行";
    today.price = 9.60, today.previous_close = 9.48, today.open = 9.50, today.high = 9.70, today.low = 9.45;
    today.volume = 120'000'000, today.amount = 1'150'000'000, today.turnover_percent = 0.41, today.change_percent = 1.27;
    today.float_value = 2826.0;
    // 15 * 3600 seconds of the day is 15:00.
    today.time = LocalDateTime{2026y / 10 / 9, 15 * 3600};
    today.traded = true;

    // 21 records: the 20 history rows plus today's bar at the front. Its close, high, low, open
    // and previous close (9.6, 9.7, 9.45, 9.5, 9.48) come from the quote passed in.
    const auto records = market.HistoryRecords(link, "600000", 2026y / 9 / 1, 2026y / 10 / 9, &today);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 21u);
    EXPECT_EQ(records->front().rfind("2026-10-09,600000,浦发银行,9.6,9.7,9.45,9.5,9.48,", 0), 0u) << records->front();
    EXPECT_EQ((*records)[1].substr(0, 10), "2026-09-30");
    // The quote came from the caller, so the Tencent quote path was never requested.
    EXPECT_EQ(server_.Count(kTencentQuote), 0) << "the universe's quote serves: no request of its own";

    // A quote of the last history day adds nothing, nor does an untraded one.
    today.time = LocalDateTime{2026y / 9 / 30, 15 * 3600};
    // A quote dated on the newest history day gives the 20 rows with no bar added.
    EXPECT_EQ(market.HistoryRecords(link, "600000", 2026y / 9 / 1, 2026y / 10 / 9, &today)->size(), 20u);
    today.time = LocalDateTime{2026y / 10 / 9, 15 * 3600};
    today.traded = false;
    EXPECT_EQ(market.HistoryRecords(link, "600000", 2026y / 9 / 1, 2026y / 10 / 9, &today)->size(), 20u);
}

TEST_F(LiveSourcesOnLoopback, AWatchlistLimitsTheUniverseAndTheRowsComeFromTheQuotes) {
    const std::string quotes = Recorded("tencent_qt_sh600000_sh510300_20260825_utf8.txt");
    if (quotes.empty()) GTEST_SKIP() << "recorded answer missing";
    // The server sends GBK as the service does, while the recorded file is UTF-8, so it is
    // converted first.
    server_.Answer(kTencentQuote, Utf8ToGbk(quotes));
    const std::filesystem::path list = data_.path() / "watch.txt";
    // Comment lines, blank lines and trailing '#' notes are allowed. The bare 510300 makes the
    // load throw.
    std::ofstream(list) << "# 自选股\nsh600000\n\n510300   # a fund: refused\n";
    hosts_.sources.watchlist_file = list.string();
    hosts_.sources.list = {"tencent"};
    {
        // The scope ends this market before the watchlist file is rewritten.
        LiveMarket market(hosts_);
        MemDatabase database;
        MemTable table(database, "universe", UniverseTableFields());
        EXPECT_THROW(LoadUniverse(market, OwnSourceLink(hosts_), table), Error) << "a line that is no A share";
    }
    // Only sh600000 is left, so the load succeeds with one row.
    std::ofstream(list) << "# 自选股\nsh600000\n\n";
    LiveMarket market(hosts_);
    MemDatabase database;
    MemTable table(database, "universe", UniverseTableFields());
    std::vector<std::string> statuses;
    const auto by_code =
        LoadUniverse(market, OwnSourceLink(hosts_), table, Reporter{[&](const std::string& t) { statuses.push_back(t); }, {}, {}});
    ASSERT_EQ(table.RecordCount(), 1);
    ASSERT_EQ(by_code.count("600000"), 1u);
    const auto row = table.Rows().front();
    // Column 0 holds the code, 2 the float value and 3 the price; both numbers must equal the
    // quote that LoadUniverse returns for the code.
    EXPECT_EQ(std::get<std::string>(row[0]), "600000");
    EXPECT_EQ(std::get<double>(row[2]), *by_code.at("600000").float_value);
    EXPECT_EQ(std::get<double>(row[3]), *by_code.at("600000").price);
    EXPECT_EQ(server_.Count(kEastmoneyList), 0) << "a watchlist needs no code list";
    ASSERT_FALSE(statuses.empty());
    // The last status must begin with the fixed count text for one record.
    EXPECT_EQ(statuses.back().rfind("获取记录数=1，耗时", 0), 0u) << statuses.back();
}

TEST_F(LiveSourcesOnLoopback, TheCodeListIsKeptForTheDayAndServesWhenNoSourceAnswers) {
    const std::string page = Recorded("eastmoney_clist_excerpt_3rows_20260707.json");
    if (page.empty()) GTEST_SKIP() << "recorded answer missing";
    server_.Answer(kEastmoneyList, page);
    // The test fixes the market's idea of today, so the once-a-day rule can be checked.
    SetLocalNowForTesting(LocalDateTime{2026y / 7 / 7, 10 * 3600});
    hosts_.sources.codes = {"eastmoney"};
    const OwnSourceLink link(hosts_);
    std::vector<std::string> fetched;
    {
        LiveMarket market(hosts_);
        // The first market fetches the list and saves it.
        fetched = market.CodeList(link, {});
    }
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(server_.Count(kEastmoneyList), 1);
    {
        LiveMarket market(hosts_);
        // A second market on the same day reads the saved list without sending a request.
        EXPECT_EQ(market.CodeList(link, {}), fetched);
        EXPECT_EQ(server_.Count(kEastmoneyList), 1) << "at most once a day";
    }
    // The next day the source refuses: the last list serves, and the user is told.
    SetLocalNowForTesting(LocalDateTime{2026y / 7 / 8, 10 * 3600});
    // The next day the list path answers 403.
    server_.Ban(kEastmoneyList);
    std::string told;
    LiveMarket market(hosts_);
    // The saved list is still returned.
    EXPECT_EQ(market.CodeList(link, Reporter{[&](const std::string& t) { told = t; }, {}, {}}), fetched);
    // The reporter receives the fixed notice, and the count of 2 shows the refused request did go
    // out.
    EXPECT_EQ(told, "代码表无法更新，沿用上次保存的代码表");
    EXPECT_EQ(server_.Count(kEastmoneyList), 2);
}

TEST_F(LiveSourcesOnLoopback, SinaQuotesCarryTheirReferer) {
    const std::string hq = Recorded("sina_hq_sh600000_20260825_utf8.txt");
    if (hq.empty()) GTEST_SKIP() << "recorded answer missing";
    server_.Answer(kSinaQuote, Utf8ToGbk(hq));
    LiveMarket market(hosts_);
    std::string used;
    // legacy is tried first and fails against this server, so sina answers.
    const auto quotes = market.Quotes(OwnSourceLink(hosts_), {"legacy", "sina"}, {"sh600000"}, &used);
    EXPECT_EQ(used, "sina");
    ASSERT_EQ(quotes.size(), 1u);
    // The Sina request carried the Sina Referer.
    EXPECT_EQ(server_.Referer(kSinaQuote), "https://finance.sina.com.cn/");
}

}  // namespace
}  // namespace qelvaro::sources
