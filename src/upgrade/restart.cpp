#include "upgrade/restart.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/error.h"
#include "core/file_io.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;
namespace {

std::mutex g_plan_mutex;
std::optional<RestartPlan> g_plan;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};


}  // namespace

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

    Descriptor source(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.get() < 0) throw Error("找不到下载的文件 " + replacement.string());

    // The copy lives beside the executable, so the final rename stays within one file system.
    std::string temp_name = (executable.parent_path() / ("." + executable.filename().string() + ".new-XXXXXX")).string();
    Descriptor target(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (target.get() < 0) throw Error(failure);
    const fs::path temp_path = temp_name;
    try {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, digest.size());
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Error(failure);
            if (n == 0) break;
            crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
            if (WriteAll(target.get(), buffer.data(), static_cast<std::size_t>(n)) != 0) throw Error(failure);
        }
        FileDigest copied{};
        crypto_generichash_final(&state, copied.data(), copied.size());
        if (sodium_memcmp(copied.data(), digest.data(), digest.size()) != 0) {
            throw Error("下载的文件在验证后被改动，不予替换");
        }
        // The old file's permission bits, the run bits among them.
        if (::fchmod(target.get(), old_stat.st_mode & 07777) != 0 || ::fsync(target.get()) != 0) throw Error(failure);
        if (::close(target.Release()) != 0) throw Error(failure);
        if (::rename(temp_path.c_str(), executable.c_str()) != 0) throw Error(failure);
    } catch (...) {
        ::unlink(temp_path.c_str());
        throw;
    }
    Descriptor folder(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    std::error_code ignored;
    fs::remove(replacement, ignored);
}

std::optional<std::string> CompletePlannedRestart() {
    std::optional<RestartPlan> plan;
    {
        std::lock_guard lock(g_plan_mutex);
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
    std::vector<char*> argv;
    std::vector<std::string> arguments = plan->arguments;
    if (arguments.empty()) arguments.push_back(plan->executable.string());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(plan->executable.c_str(), argv.data());
    return "无法启动新程序：" + std::string(std::strerror(errno));
}

void FinishShutdown() {
    if (const auto failure = CompletePlannedRestart()) {
        std::fprintf(stderr, "升级未完成：%s\n", failure->c_str());
    }
    std::fflush(nullptr);
}

}  // namespace qelvaro::upgrade
