#pragma once
// The node's folder: the file a requested name means, if any, opened in one step.
//
// A name is looked up and opened by the kernel beneath the folder's own descriptor, following no
// link anywhere on the way, so nothing that changes the folder meanwhile (a part swapped for a
// link, a folder renamed) can lead the open outside it. The node then serves from that
// descriptor alone.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"

namespace qelvaro::node {

// The folder names and the file name of a name the node may serve (see OpenServedFile); nothing
// for a name it refuses before any look-up.
std::vector<std::string> ServedNameParts(std::string_view name);

// The folder itself, for OpenServedFile; an invalid handle when it is no folder.
FileDescriptor OpenServedFolder(const std::filesystem::path& folder);

// How OpenServedFile walks a name: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (and the
// walk below where the kernel has no openat2), or one openat with O_NOFOLLOW per part.
enum class BeneathOpen { Openat2, PartByPart };

// The regular file that `name` names beneath the folder open at `folder_fd`, open for reading;
// an invalid handle otherwise. Folder names are separated by '/' or '\'. Nothing for an empty
// name, an absolute one, an empty, "." or ".." part, a control character, a name through a link
// (wherever it points), and anything that is no regular file.
FileDescriptor OpenServedFile(int folder_fd, std::string_view name, BeneathOpen way = BeneathOpen::Openat2);

// True when `path` lies inside the folder `root` (both made canonical as far as they exist).
bool IsInsideFolder(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qelvaro::node
