#pragma once
// The node's folder: which file a requested name means, if any.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qelvaro::node {

// The regular file that `name` names inside `root` (a canonical folder path). Folder names are
// separated by '/' or '\'. Nothing for an empty name, an absolute one, an empty, "." or ".."
// part, a control character, a file that does not exist or is no regular file, and any name that
// leads outside the folder, through links included.
std::optional<std::filesystem::path> ResolveServedFile(const std::filesystem::path& root, std::string_view name);

// True when `path` lies inside the folder `root` (both made canonical as far as they exist).
bool IsInsideFolder(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qelvaro::node
