#include "upgrade/node/served_folder.h"

#include <algorithm>

#include "upgrade/protocol.h"

namespace qelvaro::node {
namespace fs = std::filesystem;

namespace {

bool StartsWithFolder(const fs::path& root, const fs::path& path) {
    const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // A root written with a trailing separator ends in an empty part.
    return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

}  // namespace

std::optional<fs::path> ResolveServedFile(const fs::path& root, std::string_view name) {
    if (name.empty() || name.size() > upgrade::kMaxNameBytes) return std::nullopt;
    fs::path path = root;
    while (true) {
        const auto cut = name.find_first_of("/\\");
        const std::string_view part = name.substr(0, cut);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
            return std::nullopt;
        }
        path /= fs::path(std::string(part));
        if (cut == std::string_view::npos) break;
        name.remove_prefix(cut + 1);
    }
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !StartsWithFolder(root, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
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
