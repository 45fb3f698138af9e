// qelvaro-cli sync [--since yyyy-MM-dd] [--codes FILE] [--board 板块]
// qelvaro-cli store
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/termination.h"
#include "market/sources/live.h"
#include "market/store/bar_store.h"

namespace qelvaro::cli {
namespace {

constexpr int kSyncThreads = 4;  // as many as a screening run's workers
constexpr const char* kSyncUsage =
    "用法：qelvaro-cli sync [--since yyyy-MM-dd] [--codes 文件] [--board 所有股票|上证A股|深证A股|创业板块]\n";

std::string Duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// The progress of a sync on stderr: one line redrawn on a terminal, plain lines otherwise.
class SyncProgress {
public:
    explicit SyncProgress(std::size_t total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

    void StockDone(long added, long requests, bool failed) {
        std::lock_guard lock(mutex_);
        ++done_;
        added_ += added;
        requests_ += requests;
        failed_ += failed ? 1 : 0;
        const bool plain_due = done_ == total_ || done_ % std::max<std::size_t>(1, total_ / 20) == 0;
        if (terminal_ || plain_due) Show();
    }
    void Finish() {
        std::lock_guard lock(mutex_);
        if (terminal_) std::cerr << "\n";
    }
    std::size_t done() const { return done_; }
    long added() const { return added_; }
    long failed() const { return failed_; }

private:
    void Show() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        const double rate = seconds > 0 ? requests_ / seconds : 0;
        const double left = done_ > 0 ? seconds / static_cast<double>(done_) * static_cast<double>(total_ - done_) : 0;
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
        const std::string line = "同步 " + std::to_string(done_) + "/" + std::to_string(total_) + " 只，新增K线 " +
                                 std::to_string(added_) + " 条，请求 " + std::to_string(requests_) + " 次（" +
                                 rate_text + " 次/秒），预计剩余 " + Duration(left);
        std::cerr << (terminal_ ? "\r" + line + "\033[K" : line + "\n") << std::flush;
    }

    std::mutex mutex_;
    const std::size_t total_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::size_t done_ = 0;
    long added_ = 0, requests_ = 0, failed_ = 0;
};

// Brings one stock up to date from the first HISTORY source that gives it; false when none does.
bool SyncStock(sources::LiveMarket& market, const sources::SourceLink& link, const std::string& code, Date since,
               long& added, long& requests) {
    store::BarStore& bars = *market.bar_store();
    const Date today = LocalNow().date;
    const Date closed = store::LastClosedDay(LocalNow());
    for (const std::string& source : market.settings().history) {
        if (source == "legacy") continue;  // its history is not kept
        try {
            // The mark and the newest row are all it needs of what is held.
            const std::optional<store::StoredSeries> held = bars.Read(code, source, {std::nullopt, std::nullopt, 1});
            // A stock already held is continued from where it is covered, so that a short
            // history (a new listing) is not asked for again and again.
            const Date from = held ? held->covered_from : since;
            bool requested = false;
            const sources::DailySeries series = market.StoredSeriesFrom(link, source, code, from, today, &requested);
            const bool had_rows = held && !held->rows.empty();
            const std::chrono::sys_days newest = had_rows ? std::chrono::sys_days(held->rows.back().date)
                                                          : std::chrono::sys_days::min();
            for (const sources::DailyRow& row : series.rows) {
                if (std::chrono::sys_days(row.date) > newest && row.date <= closed) ++added;
            }
            requests += requested ? 1 : 0;
            return true;
        } catch (const RequestCancelled&) {
            throw;
        } catch (const Error&) {
            ++requests;  // this source has not got it, or is banned: the next one
        }
    }
    return false;
}

// Bars added worth a quarter of the store file or more (a bar takes some 40 bytes).
bool ShouldCompact(long added, const store::BarStore& bars) {
    constexpr long kLeastBars = 10000;
    constexpr std::uintmax_t kBytesPerBar = 40;
    std::error_code ignored;
    const std::uintmax_t file_bytes = std::filesystem::file_size(bars.path(), ignored);
    if (ignored || added < kLeastBars) return false;
    return static_cast<std::uintmax_t>(added) * kBytesPerBar * 4 >= file_bytes;
}

}  // namespace

int RunSync(const Args& args, const ServiceHosts& hosts) {
    Date since = Date(std::chrono::year_month_day(LocalNow().date.year() - std::chrono::years(10),
                                                  LocalNow().date.month(), LocalNow().date.day()));
    if (!since.ok()) since = std::chrono::year_month_day_last(since.year(), std::chrono::month_day_last(since.month()));
    std::string codes_file;
    std::string board = "所有股票";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "--since" || arg == "--codes" || arg == "--board") && i + 1 >= args.size()) {
            std::cerr << "参数错误：" << arg << " 后面缺少值\n" << kSyncUsage;
            return 2;
        }
        if (arg == "--since") {
            const auto date = ParseDate(args[++i]);
            if (!date) {
                std::cerr << "参数错误：--since 的日期无效：" << args[i] << "（应为 yyyy-MM-dd）\n";
                return 2;
            }
            since = *date;
        } else if (arg == "--codes") {
            codes_file = args[++i];
        } else if (arg == "--board") {
            board = args[++i];
            if (board != "所有股票" && board != "上证A股" && board != "深证A股" && board != "创业板块") {
                std::cerr << "参数错误：无法识别的板块：" << board << "\n" << kSyncUsage;
                return 2;
            }
        } else {
            std::cerr << "参数错误：无法识别的参数：" << arg << "\n" << kSyncUsage;
            return 2;
        }
    }
    if (hosts.sources.legacy_only) {
        std::cerr << "错误：同步需要在线数据源（设置文件只有旧的行情服务）\n";
        return 1;
    }
    if (!hosts.store.enabled) {
        std::cerr << "错误：K线库未启用（[STORE] ENABLED=0 或 --no-store）\n";
        return 1;
    }

    // Ctrl-C is taken by a thread of its own: the stocks under way stop, those committed stay.
    const sigset_t signals = BlockTerminationSignals();
    sources::LiveMarket market(hosts);
    if (market.bar_store() == nullptr) {
        std::cerr << "错误：" << market.StoreProblem() << "\n";
        return 1;
    }
    std::stop_source stop;
    std::vector<std::string> symbols;
    {
        const sources::OwnSourceLink link(hosts, stop.get_token());
        symbols = codes_file.empty() ? market.CodeList(link, {}) : sources::ReadWatchlist(codes_file);
    }
    std::erase_if(symbols, [&](const std::string& s) { return !store::OnBoard(board, s.substr(2)); });
    std::vector<store::StoredCode> entries;
    for (const std::string& s : symbols) entries.push_back({s.substr(2), "", store::BoardOfCode(s.substr(2))});
    market.bar_store()->WriteCodes(entries);

    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        WaitForTermination(signals);
        if (!finished) stop.request_stop();
    });
    SyncProgress progress(symbols.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> workers;
        const int count = std::clamp(static_cast<int>(symbols.size()), 1, kSyncThreads);
        for (int w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                const sources::OwnSourceLink link(hosts, stop.get_token());
                while (!stop.stop_requested()) {
                    const std::size_t at = next++;
                    if (at >= symbols.size()) return;
                    long added = 0, requests = 0;
                    try {
                        const bool ok = SyncStock(market, link, symbols[at].substr(2), since, added, requests);
                        progress.StockDone(added, requests, !ok);
                    } catch (const RequestCancelled&) {
                        return;  // this stock's transaction never began: it is done again next time
                    }
                }
            });
        }
    }
    // A sync that added many bars filled the pages by turns (four writers): the file is rewritten
    // without the free space, unless stopped (Ctrl-C ends the rewrite, the store stays as it was).
    if (!stop.stop_requested() && ShouldCompact(progress.added(), *market.bar_store())) {
        std::cerr << "正在整理K线库以节省空间……\n" << std::flush;
        const std::stop_callback interrupt(stop.get_token(), [&] { market.bar_store()->Interrupt(); });
        try {
            market.bar_store()->Compact();
        } catch (const Error&) {
            // Not compacted this time: the bars are all there.
        }
    }
    finished = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    progress.Finish();
    for (const sources::Host host : market.TakeNewBans()) std::cerr << sources::BanNotice(host) << "\n";
    if (stop.stop_requested()) {
        std::cerr << "已中断：" << progress.done() << "/" << symbols.size() << " 只已同步，再次运行将从未完成的股票继续\n";
        return 130;
    }
    if (progress.failed() > 0) {
        std::cerr << "错误：" << progress.failed() << " 只股票没有数据源提供历史数据\n";
        return 1;
    }
    return 0;
}

int RunStore(const Args& args, const ServiceHosts& hosts) {
    if (!args.empty()) {
        std::cerr << "参数错误：无法识别的参数：" << args.front() << "\n用法：qelvaro-cli store\n";
        return 2;
    }
    const std::filesystem::path path = store::StorePathOf(hosts.store);
    std::cout << "路径：" << path.string() << "\n";
    if (!std::filesystem::exists(path)) {
        std::cout << "K线库尚未建立\n";
        return 0;
    }
    try {
        store::BarStore bars(path);
        const store::StoreSummary summary = bars.Summary();
        std::cout << "大小：" << summary.file_bytes << " 字节\n";
        std::cout << "股票：" << summary.codes << " 只\n";
        std::cout << "K线：" << summary.bars << " 条\n";
        if (summary.first && summary.last) {
            std::cout << "日期：" << FormatDate(*summary.first) << " 至 " << FormatDate(*summary.last) << "\n";
        }
        std::cout << "完整性检查：通过\n";
        return 0;
    } catch (const Error& e) {
        std::cout << "完整性检查：失败\n";
        std::cerr << "错误：" << e.what() << "\n";
        return 1;
    }
}

}  // namespace qelvaro::cli
