/*
 * Carries out, at the end of the run, the executable replacement and restart planned during it.
 * PlanRestart stores one plan under a mutex. FinishShutdown hands it to CompletePlannedRestart,
 * which copies and checks the file, forks a detached watcher holding a pipe's reading end, and
 * execs the new build in this process with the writing end's number in an environment variable.
 * The new build's ConfirmStarted writes one byte on that pipe. If the pipe closes first, the
 * watcher renames the previous build back and execs it with the failed version in a second
 * variable, which RevertedVersion reads once.
 */
#include "upgrade/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/error.h"
#include "core/file_io.h"
#include "core/settings.h"
#include "upgrade/sodium_init.h"
#include "upgrade/upgrade_log.h"

extern char** environ;

namespace qelvaro::upgrade {
namespace fs = std::filesystem;
namespace {

std::mutex g_plan_mutex;
std::optional<RestartPlan> g_plan;

constexpr const char* kStartedFdVariable = "QELVARO_UPGRADE_STARTED_FD";
constexpr const char* kRevertedVariable = "QELVARO_UPGRADE_REVERTED";

// The executable as it is now, kept as PreviousBuildPath: a second name of the same file where
// the file system allows, else a copy. The replacement goes on when this fails.
void KeepPrevious(const fs::path& executable) {
    const fs::path previous = PreviousBuildPath(executable);
    ::unlink(previous.c_str());
    // Any old .previous is unlinked first, because link fails when the name exists.
    if (::link(executable.c_str(), previous.c_str()) == 0) return;
    std::error_code ec;
    fs::copy_file(executable, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) LogUpgrade("无法保留原程序 " + previous.string() + "：" + ec.message());
}

// A NAME=value text for an environment, kept alive by its owner.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& additions) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& addition : additions) {
            // The name keeps its '=', so "A=1" replaces only "A=..." and not "AB=...".
            const auto name = addition.substr(0, addition.find('=') + 1);
            if (text.starts_with(name)) replaced = true;
        }
        // Values left from an earlier upgrade are never passed on, so a new build cannot mistake a
        // stale descriptor for its pipe.
        if (!replaced && !text.starts_with(std::string(kStartedFdVariable) + "=") &&
            !text.starts_with(std::string(kRevertedVariable) + "=")) {
            entries.emplace_back(text);
        }
    }
    entries.insert(entries.end(), additions.begin(), additions.end());
    return entries;
}

// The pointers point into `texts`, which must outlive them and stay unchanged until execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The watcher (a grandchild, so that nobody has to wait for it): it gives back the standard
// streams and every inherited descriptor but the pipe's reading end, and waits for the new
// build's word. Only async-signal-safe calls here: the parent has other threads.
[[noreturn]] void WatchStart(int read_end, const char* executable, const char* previous, char* const* argv,
                             char* const* revert_environment) {
    // The child exits at once and leaves the grandchild to init, so the parent's waitpid returns
    // without waiting for the watch.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
    }
    if (::dup2(read_end, 3) != 3) ::_exit(1);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    pollfd watched{3, POLLIN, 0};
    const int limit_ms = static_cast<int>(std::chrono::milliseconds(kStartWatchLimit).count());
    int ready;
    do {
        ready = ::poll(&watched, 1, limit_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) ::_exit(0);  // no word in time: the new build runs, slowly
    char word = 0;
    ssize_t n;
    do {
        n = ::read(3, &word, 1);
    } while (n < 0 && errno == EINTR);
    // Poll also reports readiness at end of file; read tells the two apart, giving 1 for the
    // confirming byte and 0 when every writer has gone.
    if (n == 1) ::_exit(0);  // it came up
    // The pipe closed without a word: the new build is gone. Back to the previous one.
    ::close(3);
    // When KeepPrevious kept nothing, this rename fails and the watcher just ends.
    if (::rename(previous, executable) != 0) ::_exit(1);
    ::execve(executable, argv, revert_environment);
    ::_exit(1);
}

}  // namespace

// For example, /opt/q/qelvaro gives /opt/q/qelvaro.previous.
fs::path PreviousBuildPath(const fs::path& executable) { return executable.string() + ".previous"; }

std::optional<std::string> ReplacementRefused(const fs::path& executable) {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return "找不到程序文件 " + executable.string();
    }
    const fs::path folder = executable.parent_path();
    // The package manager owns what it installed; a file put in its place would be undone by
    // the next package upgrade, or undo it.
    if (InstalledDefaultsFor(folder)) return std::string("已通过软件包安装，请用软件包管理器升级");
    // A temporary file made and removed at once shows that the folder takes new files, as the
    // replacement's copy will need.
    std::string probe = (folder / ("." + executable.filename().string() + ".probe-XXXXXX")).string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return "程序所在文件夹不可写入：" + folder.string() + "（" + std::strerror(errno) + "）";
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

void ConfirmStarted() {
    const char* value = std::getenv(kStartedFdVariable);
    if (value == nullptr) return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    ::unsetenv(kStartedFdVariable);
    if (end == value || *end != '\0' || fd < 3 || fd > 65535) return;
    const int descriptor = static_cast<int>(fd);
    // Only the pipe the restart left: anything else under that number is not ours to write to.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    const char word = '1';
    ssize_t n;
    do {
        n = ::write(descriptor, &word, 1);
    } while (n < 0 && errno == EINTR);
    ::close(descriptor);
}

std::optional<std::string> RevertedVersion() {
    // Static and locked so that of concurrent callers only one gets the version.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const char* value = std::getenv(kRevertedVariable);
    if (value == nullptr) return std::nullopt;
    std::string version(value);
    ::unsetenv(kRevertedVariable);
    return version;
}

std::vector<std::string> ProgramArguments() {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

void PlanRestart(RestartPlan plan) {
    std::lock_guard lock(g_plan_mutex);
    g_plan = std::move(plan);
}

std::optional<RestartPlan> PlannedRestart() {
    std::lock_guard lock(g_plan_mutex);
    return g_plan;
}

void CancelPlannedRestart() {
    std::lock_guard lock(g_plan_mutex);
    g_plan.reset();
}

void ReplaceExecutableFile(const fs::path& replacement, const FileDigest& digest, const fs::path& executable) {
    EnsureSodium();
    const std::string failure = "无法替换程序文件 " + executable.string();
    struct stat old_stat {};
    if (::stat(executable.c_str(), &old_stat) != 0 || !S_ISREG(old_stat.st_mode)) throw Error(failure);

    // O_NOFOLLOW refuses a symbolic link in place of the downloaded file.
    FileDescriptor source(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.fd() < 0) throw Error("找不到下载的文件 " + replacement.string());

    // The copy lives beside the executable, so the final rename stays within one file system.
    std::string temp_name = (executable.parent_path() / ("." + executable.filename().string() + ".new-XXXXXX")).string();
    FileDescriptor target(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (target.fd() < 0) throw Error(failure);
    const fs::path temp_path = temp_name;
    try {
        crypto_generichash_state state;
        // The digest is taken over the bytes as they are copied, so the bytes compared are the
        // very ones written to the new file.
        crypto_generichash_init(&state, nullptr, 0, digest.size());
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(source.fd(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Error(failure);
            if (n == 0) break;
            crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
            if (WriteAll(target.fd(), buffer.data(), static_cast<std::size_t>(n)) != 0) throw Error(failure);
        }
        FileDigest copied{};
        crypto_generichash_final(&state, copied.data(), copied.size());
        if (sodium_memcmp(copied.data(), digest.data(), digest.size()) != 0) {
            throw Error("下载的文件在验证后被改动，不予替换");
        }
        // The old file's permission bits, the run bits among them.
        if (::fchmod(target.fd(), old_stat.st_mode & 07777) != 0 || ::fsync(target.fd()) != 0) throw Error(failure);
        // Permissions, fsync and close come before the rename, so the name never points at a file
        // that is incomplete on disk.
        if (::close(target.Release()) != 0) throw Error(failure);
        KeepPrevious(executable);
        if (::rename(temp_path.c_str(), executable.c_str()) != 0) throw Error(failure);
    } catch (...) {
        ::unlink(temp_path.c_str());
        throw;
    }
    FileDescriptor folder(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncs the folder so that the rename itself reaches the disk.
    if (folder.fd() >= 0) ::fsync(folder.fd());
    std::error_code ignored;
    fs::remove(replacement, ignored);
}

std::optional<std::string> CompletePlannedRestart() {
    std::optional<RestartPlan> plan;
    {
        std::lock_guard lock(g_plan_mutex);
        // Taking the plan out of g_plan makes any later call find nothing to do.
        plan.swap(g_plan);
    }
    if (!plan) return std::nullopt;
    try {
        ReplaceExecutableFile(plan->replacement, plan->digest, plan->executable);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(plan->replacement, ignored);
        return std::string(error.what());
    }
    LogUpgrade("已安装新版本 " + plan->version + "：" + plan->executable.string() + "，原程序保留为 " +
               PreviousBuildPath(plan->executable).string());
    std::vector<std::string> arguments = plan->arguments;
    if (arguments.empty()) arguments.push_back(plan->executable.string());
    std::vector<char*> argv = Pointers(arguments);
    const std::string executable = plan->executable.string();
    const std::string previous = PreviousBuildPath(plan->executable).string();
    // Flushed before fork, so buffered output is not written a second time by a child or lost at
    // execve.
    std::fflush(nullptr);

    int pipe_ends[2];
    bool watched = false;
    std::vector<std::string> start_environment;
    if (::pipe2(pipe_ends, O_CLOEXEC) == 0) {
        // Built before fork, because the watcher may make only async-signal-safe calls and cannot
        // allocate.
        std::vector<std::string> revert_environment = EnvironmentWith({std::string(kRevertedVariable) + "=" + plan->version});
        std::vector<char*> revert_pointers = Pointers(revert_environment);
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            WatchStart(pipe_ends[0], executable.c_str(), previous.c_str(), argv.data(), revert_pointers.data());
        }
        ::close(pipe_ends[0]);
        if (watcher > 0) {
            int status = 0;
            // Reaps the intermediate child, which exits at once.
            while (::waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
            }
            // The writing end goes to the new build.
            const int flags = ::fcntl(pipe_ends[1], F_GETFD);
            // Clearing close-on-exec lets the writing end survive execve into the new build.
            if (flags >= 0 && ::fcntl(pipe_ends[1], F_SETFD, flags & ~FD_CLOEXEC) == 0) {
                watched = true;
                start_environment = EnvironmentWith({std::string(kStartedFdVariable) + "=" + std::to_string(pipe_ends[1])});
            }
        }
        // Without a working watcher, the new build starts with neither variable and nothing
        // watches it.
        if (!watched) ::close(pipe_ends[1]);
    }
    if (!watched) start_environment = EnvironmentWith({});
    std::vector<char*> environment = Pointers(start_environment);
    ::execve(executable.c_str(), argv.data(), environment.data());
    const std::string reason = "无法启动新程序：" + std::string(std::strerror(errno));
    // The watcher sees the pipe close and starts the previous build.
    if (watched) ::close(pipe_ends[1]);
    return reason;
}

void FinishShutdown() {
    // Returns only when there was no plan or the plan failed; a successful restart execs the new
    // build from within CompletePlannedRestart.
    if (const auto failure = CompletePlannedRestart()) {
        LogUpgrade("升级未完成：" + *failure);
        std::fprintf(stderr, "升级未完成：%s\n", failure->c_str());
    }
    std::fflush(nullptr);
}

}  // namespace qelvaro::upgrade
