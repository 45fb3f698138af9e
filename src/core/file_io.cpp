/*
 * Wraps POSIX calls for whole-file work and reports failures as errno values or an empty optional,
 * not exceptions. FileDescriptor owns one descriptor and closes it when destroyed or assigned
 * over. WriteAll loops until every byte is out. ReplaceFileAtomically writes through WriteAll into
 * a sibling temporary file, then renames it over the target.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qelvaro {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed first so it does not leak. The self check keeps a
        // self-move from closing the descriptor being kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}


int WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A zero return with bytes left would loop forever, so it ends as EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReplaceFileAtomically(const std::filesystem::path& target, std::string_view content, mode_t mode, bool keep_mode) {
    // For /d/a.ini the template is /d/.a.ini.XXXXXX. mkostemp fills the X's in place, and staying
    // in the target's folder keeps the rename on one filesystem.
    std::string temp_name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat old_stat {};
    if (keep_mode && ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode)) mode = old_stat.st_mode & 07777;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) error = WriteAll(fd, content.data(), content.size());
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A close error counts only when nothing failed earlier, so the first failure is returned.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp_name.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp_name.c_str());
    return error;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(buffer).str();
}

}  // namespace qelvaro
