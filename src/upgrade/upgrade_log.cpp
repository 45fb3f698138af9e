/*
 * Appends one timestamped line per call to the upgrade log, under a process-wide mutex. Before
 * each write, a log over the limit is renamed to upgrade.log.1, replacing any earlier copy, so at
 * most two files are kept.
 */
#include "upgrade/upgrade_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/file_io.h"
#include "core/user_folders.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;

namespace {
constexpr off_t kLogLimitBytes = off_t{1} << 20;
std::mutex g_log_mutex;
}  // namespace

fs::path UpgradeLogPath() { return UserDataFolder() / "upgrade.log"; }

void LogUpgrade(std::string_view text) {
    try {
        std::lock_guard lock(g_log_mutex);
        const fs::path path = UpgradeLogPath();
        EnsurePrivateFolder(path.parent_path());
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size > kLogLimitBytes) {
            const fs::path kept = path.string() + ".1";
            ::rename(path.c_str(), kept.c_str());
        }
        // O_NOFOLLOW refuses a symbolic link at the log's path, and O_APPEND places each line at
        // the current end.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        const LocalDateTime now = LocalNow();
        std::string line = FormatDate(now.date) + " " + FormatTimeOfDay(now.seconds_of_day) + " " +
                           std::to_string(::getpid()) + " ";
        // Line breaks in the text become spaces, so each call stays exactly one line.
        for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
        line += '\n';
        WriteAll(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
        // The log is a help, never a reason to fail.
    }
}

}  // namespace qelvaro::upgrade
