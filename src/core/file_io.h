#pragma once
// Reading and writing whole files, for every layer: one write-all, one atomic replace, one read.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qelvaro {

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
