#include "upgrade/version.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace qelvaro::upgrade {
namespace {

constexpr std::string_view kTag = QELVARO_FILE_VERSION_TAG;
// The longest version text: four five-digit numbers and three dots.
constexpr std::size_t kMaxVersionLength = 23;

// The version after the tag at `bytes` when it is valid and ends with a zero byte.
bool ValidAfterTag(std::string_view after, std::string& version) {
    const auto end = after.find('\0');
    if (end == std::string_view::npos || end > kMaxVersionLength) return false;
    const std::string_view text = after.substr(0, end);
    if (!IsFileVersionText(text)) return false;
    version = std::string(text);
    return true;
}

using FileVersion = std::array<std::uint16_t, 4>;

// The four numbers of a version text; nothing when it is no valid version.
std::optional<FileVersion> ParseFileVersion(std::string_view text) {
    FileVersion version{};
    for (std::size_t part = 0; part < version.size(); ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (++digits > 5) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(text[digits - 1] - '0');
        }
        if (digits == 0 || value > 65535) return std::nullopt;
        version[part] = static_cast<std::uint16_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return version;
}

}  // namespace

bool IsFileVersionText(std::string_view text) { return ParseFileVersion(text).has_value(); }

std::string EmbeddedVersionTextOf(std::string_view bytes) {
    std::size_t from = 0;
    std::string version;
    while (true) {
        const auto at = bytes.find(kTag, from);
        if (at == std::string_view::npos) return kNoFileVersion;
        if (ValidAfterTag(bytes.substr(at + kTag.size()), version)) return version;
        from = at + 1;
    }
}

std::string EmbeddedVersionText(const std::filesystem::path& executable) {
    try {
        std::ifstream in(executable, std::ios::binary);
        if (!in) return kNoFileVersion;
        // Each piece is searched together with the end of the one before, long enough to hold a
        // whole tag and version, so a tag cut by a piece boundary is found whole the next time.
        constexpr std::size_t kPiece = 1 << 20;
        const std::size_t carry = kTag.size() + kMaxVersionLength + 1;
        std::vector<char> buffer(carry + kPiece);
        std::size_t kept = 0;
        while (in) {
            in.read(buffer.data() + kept, static_cast<std::streamsize>(kPiece));
            const std::size_t got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            const std::size_t size = kept + got;
            const std::string version = EmbeddedVersionTextOf(std::string_view(buffer.data(), size));
            if (version != kNoFileVersion) return version;
            kept = std::min(carry, size);
            std::memmove(buffer.data(), buffer.data() + size - kept, kept);
        }
    } catch (...) {
    }
    return kNoFileVersion;
}

std::filesystem::path RunningExecutablePath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // A file replaced under a running process shows with this suffix; the path itself is meant.
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = path.string();
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        text.resize(text.size() - kDeleted.size());
        path = text;
    }
    return path;
}

bool VersionNewer(std::string_view offered, std::string_view running) {
    const std::optional<FileVersion> a = ParseFileVersion(offered);
    const std::optional<FileVersion> b = ParseFileVersion(running);
    return a && b && *a > *b;  // std::array compares part by part
}

std::string FileNamePart(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool ModuleNamesExecutable(std::string_view module_name, const std::filesystem::path& executable) {
    return UpperAscii(FileNamePart(module_name)) == UpperAscii(executable.filename().string());
}

}  // namespace qelvaro::upgrade
