#include "upgrade/node/served_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "upgrade/protocol.h"

namespace qelvaro::node {
namespace fs = std::filesystem;

namespace {

// Reading a FIFO or a device must never wait for a writer: the node looks at what it opened
// before reading, and refuses all but regular files.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Set once the kernel has said it has no openat2.
std::atomic<bool> g_no_openat2{false};

bool StartsWithFolder(const fs::path& root, const fs::path& path) {
    const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // A root written with a trailing separator ends in an empty part.
    return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

int RetryOnInterrupt(auto open) {
    int fd = -1;
    do {
        fd = open();
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// openat2 beneath the folder; -1 with errno ENOSYS where the kernel (or a filter in front of it)
// does not offer the call.
int OpenBeneath(int folder_fd, const std::vector<std::string>& parts) {
    std::string relative;
    for (const auto& part : parts) relative += (relative.empty() ? "" : "/") + part;
    open_how how{};
    how.flags = kFileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = RetryOnInterrupt(
        [&] { return static_cast<int>(::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how)); });
    // Container filters of older days answer an unknown call with EPERM instead of ENOSYS.
    if (fd < 0 && errno == EPERM) errno = ENOSYS;
    return fd;
}

int OpenPartByPart(int folder_fd, const std::vector<std::string>& parts) {
    FileDescriptor folder;
    int at = folder_fd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        FileDescriptor next(RetryOnInterrupt([&] { return ::openat(at, parts[i].c_str(), kFolderFlags); }));
        if (!next.valid()) return -1;
        folder = std::move(next);
        at = folder.fd();
    }
    return RetryOnInterrupt([&] { return ::openat(at, parts.back().c_str(), kFileFlags); });
}

}  // namespace

std::vector<std::string> ServedNameParts(std::string_view name) {
    if (name.empty() || name.size() > upgrade::kMaxNameBytes) return {};
    std::vector<std::string> parts;
    while (true) {
        const auto cut = name.find_first_of("/\\");
        const std::string_view part = name.substr(0, cut);
        if (part.empty() || part == "." || part == "..") return {};
        if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
            return {};
        }
        parts.emplace_back(part);
        if (cut == std::string_view::npos) return parts;
        name.remove_prefix(cut + 1);
    }
}

FileDescriptor OpenServedFolder(const fs::path& folder) {
    return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

FileDescriptor OpenServedFile(int folder_fd, std::string_view name, BeneathOpen way) {
    const std::vector<std::string> parts = ServedNameParts(name);
    if (parts.empty()) return {};
    bool part_by_part = way == BeneathOpen::PartByPart || g_no_openat2;
    int fd = -1;
    if (!part_by_part) {
        fd = OpenBeneath(folder_fd, parts);
        if (fd < 0 && errno == ENOSYS) g_no_openat2 = part_by_part = true;
    }
    if (part_by_part) fd = OpenPartByPart(folder_fd, parts);
    FileDescriptor file(fd);
    struct stat st {};
    if (!file.valid() || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return file;
}

bool IsInsideFolder(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path real_path = fs::weakly_canonical(path, ec);
    if (ec) return false;
    return StartsWithFolder(real_root, real_path);
}

}  // namespace qelvaro::node
