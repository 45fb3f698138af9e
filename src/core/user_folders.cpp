/*
 * Derives the user's folders from an absolute XDG variable, or else from the home folder, each
 * ending in a qelvaro subfolder. A folder is made private by creating it with mode 0700 and then
 * checking its type, owner and mode.
 */
#include "core/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"

namespace qelvaro {
namespace fs = std::filesystem;
namespace {

// HOME counts only when it is absolute. Next comes the password entry of the real user, then /tmp
// when neither gives a folder.
fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/tmp";
}

fs::path XdgFolder(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value) / "qelvaro";
    return HomeFolder() / fallback_under_home / "qelvaro";
}

}  // namespace

fs::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

fs::path UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

void EnsurePrivateFolder(const fs::path& folder) {
    const auto fail = [&folder](const std::string& why) {
        throw Error("无法使用私有文件夹 " + folder.string() + "：" + why);
    };
    std::error_code ec;
    // Errors are ignored here; a missing parent then makes mkdir fail and report it.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(std::strerror(errno));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
    // test.
    if (::lstat(folder.c_str(), &info) != 0) fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) fail("不是文件夹");
    if (info.st_uid != ::geteuid()) fail("属于其他用户");
    // Only group or other bits trigger the chmod, so a narrower mode such as 0500 stays as it is.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) fail(std::strerror(errno));
}

}  // namespace qelvaro
