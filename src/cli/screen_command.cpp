// qelvaro-cli universe | screen
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <unistd.h>

#include "cli/commands.h"
#include "core/error.h"
#include "core/report.h"
#include "core/round.h"
#include "market/universe.h"
#include "screening/export.h"
#include "screening/past_day.h"
#include "screening/result_tables.h"
#include "screening/screening_run.h"

namespace qelvaro::cli {
namespace {

// Only the signal handler writes this flag. It is volatile sig_atomic_t so that the write made in
// signal context is seen by the run's polling callback.
volatile std::sig_atomic_t g_interrupted = 0;

// The handler only sets the flag. Stopping the run happens later, in the run's first callback,
// outside signal context.
void OnInterrupt(int) { g_interrupted = 1; }

// Status and progress on stderr: a redrawn progress line on a terminal, plain lines otherwise.
class ConsoleProgress {
public:
    // Drawing is enabled only when stderr is a terminal. The elapsed-time clock starts when the
    // object is constructed.
    ConsoleProgress() : terminal_(isatty(STDERR_FILENO) != 0), started_(std::chrono::steady_clock::now()) {}
    ~ConsoleProgress() {
        // Ends the redrawn progress line so that later stderr output starts on a fresh line.
        if (terminal_ && drawn_) std::cerr << "\n";
    }

    // Status texts on this thread, progress from any.
    void Progress(int percent) { percent_.store(percent); }
    // The lambdas capture this, so the returned Reporter must not be used after this object is
    // gone. The third member is left empty.
    Reporter AsReporter() {
        return {[this](const std::string& text) { Status(text); }, [this](int percent) { Progress(percent); }, {}};
    }

    void Status(const std::string& text) {
        if (!terminal_) {
            // Waiting lines repeat every millisecond; a log shows each change once.
            if (text != last_) std::cerr << text << "\n";
        }
        // last_ is kept even when plain lines are used, so both the duplicate check and the next
        // redraw use the newest text.
        last_ = text;
        Draw(false);
    }

    // Redraws the progress line at most ten times a second.
    void Draw(bool force) {
        if (!terminal_) return;
        const auto now = std::chrono::steady_clock::now();
        // For example, two calls 30 ms apart: the second returns without drawing unless force is
        // set.
        if (!force && now - drawn_at_ < std::chrono::milliseconds(100)) return;
        drawn_at_ = now;
        drawn_ = true;
        const int percent = percent_.load();
        // The bar has 20 cells of 5 percent each; 47% fills 9 cells and leaves 11 dots.
        const int filled = percent / 5;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
        char elapsed[16];
        // Prints minutes and seconds; for example, 125 s prints 02:05. Minutes do not wrap at the
        // hour.
        std::snprintf(elapsed, sizeof elapsed, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
        // \r returns to the line start and ESC[K clears the rest of the line, so a shorter status
        // leaves no leftover characters.
        std::cerr << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(20 - filled), '.') << "] " << percent << "% " << elapsed << " "
                  << last_ << std::flush;
    }

private:
    bool terminal_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_at_{};
    bool drawn_ = false;
    // Atomic because Progress may be called from worker threads while Draw reads the value on this
    // thread.
    std::atomic<int> percent_{0};
    std::string last_;
};

// Prints the reason and the full option summary. Returns 2 so that callers can return its result
// directly as the exit status.
int Usage(const std::string& why) {
    std::cerr << "参数错误：" << why << "\n"
              << "用法：qelvaro-cli screen [--JGA X --JGB X --ZFA X --ZFB X --MDA N --MDB N --SZA X --SZB X --LB X --HS X]\n"
                 "                        [--board 所有股票|上证A股|深证A股|创业板块] [--export 文件.xls|.htm|.txt]\n"
                 "                        [--date yyyy-MM-dd]\n";
    return 2;
}

}  // namespace

int RunUniverse(const Args& args, const ServiceHosts& hosts) {
    if (!args.empty()) {
        std::cerr << "参数错误：universe 不接受参数：" << args.front() << "\n";
        return 2;
    }
    ConsoleProgress progress;
    MemDatabase database;
    MemTable universe(database, "universe", UniverseTableFields());
    int code = 0;
    try {
        if (hosts.sources.legacy_only) {
            LoadStockUniverse(hosts, universe, 2, 0, progress.AsReporter());
        } else {
            sources::LiveMarket market(hosts);
            LoadUniverse(market, sources::OwnSourceLink(hosts), universe, progress.AsReporter());
            // Bans newly noticed during the load are reported as status lines, so on a terminal
            // they appear in the progress line.
            for (const sources::Host host : market.TakeNewBans()) progress.Status(sources::BanNotice(host));
        }
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        code = 1;
    }
    // The table is printed even after an exception, so any rows loaded before the failure still
    // reach stdout, with exit status 1.
    std::cout << TsvText(ExportTableOf(universe)) << std::flush;
    return code;
}

int RunScreen(const Args& args, const ServiceHosts& hosts) {
    FilterTexts filter = ReadFilterTexts();
    std::optional<std::string> export_file;
    std::optional<Date> day;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every option takes a value, so an argument with nothing after it is a usage error.
        if (i + 1 >= args.size()) return Usage(arg + " 后面缺少值");
        const std::string& value = args[++i];
        bool known = false;
        // Each filter key maps to a member pointer into FilterTexts. A match stores the value in
        // that field; for example, --JGA 5 sets the field paired with JGA.
        for (const auto& [key, text] : FilterKeys()) {
            if (arg == std::string("--") + key) {
                filter.*text = value;
                known = true;
            }
        }
        if (known) continue;
        if (arg == "--board") {
            bool valid = false;
            // The board must equal one of the BoardChoices texts exactly.
            for (const char* board : BoardChoices()) valid = valid || value == board;
            if (!valid) return Usage("没有这个板块：" + value);
            filter.board = value;
        } else if (arg == "--date") {
            // TakePastDay reports its own error, so only the exit status is returned here.
            if (!TakePastDay(value, day)) return 2;
        } else if (arg == "--export") {
            if (!ExportKindFromExtension(value)) return Usage("导出文件的扩展名应为 .xls、.htm 或 .txt：" + value);
            export_file = value;
        } else {
            --i;
            return Usage("无法识别的参数：" + arg);
        }
    }

    // The command line screens today unless it is given a day, whatever the window saved.
    filter.date = day ? FormatDate(*day) : "";
    if (day) {
        // A store that cannot give the day is the run's data failing, not a wrong argument.
        try {
            // Constructing PastDayBars serves only to prove the store can supply the day. An Error
            // ends the command with 1 before any run starts.
            PastDayBars check(hosts, *day);
        } catch (const Error& e) {
            std::cerr << "错误：" << e.what() << "\n";
            return 1;
        }
    }

    ConsoleProgress progress;
    bool failed = false;
    // Set only after the run is constructed, so the tick callback checks it for null.
    ScreeningRun* current = nullptr;
    ScreeningRun run(
        {
            [&] {
                // Once Ctrl-C has set the flag, a tick stops the run. The stop is toggled only
                // while the run reports that it is enabled.
                if (g_interrupted && current && current->Controls().run_enabled) current->ToggleStop();
                progress.Draw(false);
            },
            {},
            [&](const std::string& message) {
                // The leading newline breaks out of a progress line that may still be drawn.
                std::cerr << "\n错误：" << message << "\n";
                failed = true;
            },
            [&](const std::string& text) { progress.Status(text); },
            [&](int percent) { progress.Progress(percent); },
        },
        {hosts, AnalysisStartDateFromSettings(day)});
    current = &run;
    // The handler is installed only for the length of Run, and SIGINT is reset to its default
    // right after.
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    run.Run(filter);
    signal(SIGINT, SIG_DFL);
    // A forced draw shows the final percentage, bypassing the 100 ms limit.
    progress.Draw(true);
    // An error reported by the run ends the command with 2 and prints no table.
    if (failed) return 2;

    const ExportTable table = ExportTableOf(run.Tables().grid);
    std::string out;
    for (const std::vector<std::string>& cells : table.rows) {
        // Only the first three columns are printed. at() throws if a row is shorter.
        out += cells.at(0) + "\t" + cells.at(1) + "\t" + cells.at(2) + "\n";
    }
    std::cout << out << std::flush;
    if (export_file) {
        try {
            // The extension was already checked while parsing, so dereferencing the kind cannot
            // meet an empty optional.
            const auto written = ExportTableTo(table, *export_file, *ExportKindFromExtension(*export_file));
            std::cerr << "已导出：" << written.string() << "\n";
        } catch (const std::exception& e) {
            std::cerr << "错误：" << e.what() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace qelvaro::cli
