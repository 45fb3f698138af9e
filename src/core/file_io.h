#pragma once
// Reading and writing whole files, for every layer: one write-all, one atomic replace, one read.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qelvaro {

// An open file descriptor, closed with the object (or handed on with Release).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The descriptor, no longer closed by this object.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Writes all `size` bytes to `fd`, going on after interruptions and short writes. 0 when done,
// else the errno of the failure (EIO for a write that wrote nothing).
int WriteAll(int fd, const void* data, std::size_t size);

// Puts `content` in place of `target` in one step: it is written to a new file beside the
// target (a hidden name of the same folder), flushed to the disk and renamed over the target, so
// that a crash or a full disk leaves either the old file or the new one, never a part. The new
// file takes the permission bits of the file it replaces when `keep_mode` and that is a regular
// file, else `mode`. 0 when done, else the errno of the failure; the new file is then removed.
int ReplaceFileAtomically(const std::filesystem::path& target, std::string_view content, mode_t mode = 0644,
                          bool keep_mode = true);

// The whole content of `file`, byte for byte; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

}  // namespace qelvaro
