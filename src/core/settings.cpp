/*
 * Reads and writes an INI-style settings file while keeping every other line, comment and line
 * break as it was. Content is split into Line records, a section is found by case-insensitive
 * name, and a write rebuilds the text and replaces the file atomically with mode 0600. One mutex
 * guards the chosen path and serialises each read-modify-write; readers hold it only while reading
 * the file. At start-up the file is chosen either next to the executable or, for an installed bin
 * folder, as a per-user copy seeded from the shared defaults.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/user_folders.h"

namespace qelvaro {
namespace fs = std::filesystem;

namespace {

// Values longer than this are cut to this length when read.
constexpr std::size_t kMaxValueLength = 2047;

std::mutex g_settings_mutex;  // guards the path and serialises read-modify-write
std::optional<fs::path> g_settings_path;

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only ASCII A–Z; every other byte, UTF-8 included, must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One physical line of the file: its text and the line break that ended it ("" on the last line).
struct Line {
    std::string text;
    std::string ending;
};

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    // Empty content gives no lines, and a trailing break does not add an empty last line.
    while (start < content.size()) {
        const auto brk = content.find_first_of("\r\n", start);
        if (brk == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        // CR LF counts as one break, a lone CR or LF as one each: "a\r\n\rb" gives "a" with
        // "\r\n", "" with "\r", then "b" with "".
        const std::size_t len = content[brk] == '\r' && brk + 1 < content.size() && content[brk + 1] == '\n' ? 2 : 1;
        lines.push_back({content.substr(start, brk - start), content.substr(brk, len)});
        start = brk + len;
    }
    return lines;
}

// The section a line opens, if it is a section line.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const auto close = t.find(']');
    // Without a closing bracket the rest of the line is the name; "[ main ]" gives "main".
    return TrimBlanks(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// The key of a "key=value" line, if it is one.
std::optional<std::string_view> KeyName(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    // A line that starts with ';' is a comment even if it contains '='.
    if (t.empty() || t.front() == ';') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return TrimBlanks(t.substr(0, eq));
}

std::string ValueOf(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    // Called only on lines that KeyName accepted, so '=' is present. The value starts after the
    // first '=': "a = b=c" gives "b=c".
    std::string_view value = TrimBlanks(t.substr(t.find('=') + 1));
    if (value.size() > kMaxValueLength) value = value.substr(0, kMaxValueLength);
    return std::string(value);
}


// Line index range [first, end) of the first section named `section`, or nullopt.
struct SectionRange {
    // header is the index of the section's own line; end is the next section line, or
    // lines.size().
    std::size_t header;
    std::size_t end;
};

std::optional<SectionRange> FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i].text);
        if (!name || !SameName(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end].text)) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::string DominantEnding(const std::vector<Line>& lines) {
    for (const auto& line : lines) {
        // The first line break in the file sets the break used for every line added.
        if (!line.ending.empty()) return line.ending;
    }
    return "\r\n";  // a new file gets the INI convention's line breaks
}

// A path as one word for the shell: as it is when nothing in it is special, else in single quotes.
std::string ShellWord(const std::string& text) {
    const auto plain = [](unsigned char c) {
        // Bytes from 0x80 up pass unquoted, so UTF-8 paths stay readable in the message.
        return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return text;
    std::string quoted = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

fs::path AbsolutePath(const fs::path& file) {
    std::error_code ec;
    // Resolves symlinks in the part that exists. On any error the plain absolute path is used
    // instead.
    fs::path absolute = fs::weakly_canonical(fs::absolute(file, ec), ec);
    return ec ? fs::absolute(file) : absolute;
}

}  // namespace

fs::path ExecutableFolder() {
    std::error_code ec;
    // Reads the Linux link to the running binary; if that fails, the current folder stands in.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path SettingsPath() {
    std::lock_guard lock(g_settings_mutex);
    // A path set once overrides the default; without one the default is computed again on each
    // call.
    if (g_settings_path) return *g_settings_path;
    return ExecutableFolder() / kSettingsFileName;
}

void SetSettingsPath(const fs::path& path) {
    std::lock_guard lock(g_settings_mutex);
    g_settings_path = path;
}

std::optional<fs::path> InstalledDefaultsFor(const fs::path& program_folder) {
    std::error_code ec;
    // Only a folder named bin that has no settings file of its own, with a regular file at
    // share/qelvaro beside it, counts as an installation.
    if (program_folder.filename() != "bin" || fs::exists(program_folder / kSettingsFileName, ec)) return std::nullopt;
    fs::path defaults = program_folder.parent_path() / "share" / "qelvaro" / kSettingsFileName;
    if (!fs::is_regular_file(defaults, ec)) return std::nullopt;
    return defaults;
}

fs::path DefaultSettingsPathFor(const fs::path& program_folder) {
    const std::optional<fs::path> defaults = InstalledDefaultsFor(program_folder);
    if (!defaults) return program_folder / kSettingsFileName;
    const fs::path folder = UserConfigFolder();
    const fs::path file = folder / kSettingsFileName;
    std::error_code ec;
    // An existing user file is used as it is; the defaults are copied only when it is absent.
    if (fs::exists(file, ec)) return file;

    const auto fail = [&file](const std::string& why) { throw Error("无法建立用户设置文件 " + file.string() + "：" + why); };
    EnsurePrivateFolder(folder);
    const std::optional<std::string> content = ReadWholeFile(*defaults);
    if (!content) fail("读不到默认设置 " + defaults->string());
    // Written under a name of its own (mkostemp makes it 0600) and linked into place: two first
    // starts at once leave one whole file, and one the user already has is never replaced.
    std::string scratch = (folder / ("." + std::string(kSettingsFileName) + ".new-XXXXXX")).string();
    FileDescriptor fd(::mkostemp(scratch.data(), O_CLOEXEC));
    if (!fd.valid()) fail(std::strerror(errno));
    int error = WriteAll(fd.fd(), content->data(), content->size());
    if (error == 0 && ::fsync(fd.fd()) != 0) error = errno;
    // EEXIST means another start linked its copy first, which is treated as success.
    if (error == 0 && ::link(scratch.c_str(), file.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(scratch.c_str());
    if (error != 0) fail(std::strerror(error));
    return file;
}

void ChooseSettingsFile(const std::optional<fs::path>& config) {
    SetSettingsPath(config ? *config : DefaultSettingsPathFor(ExecutableFolder()));
}

std::string ReadSettingFrom(const fs::path& file, const std::string& section, const std::string& key,
                            const std::string& fallback) {
    std::optional<std::string> content;
    {
        std::lock_guard lock(g_settings_mutex);
        // The lock covers only the read, so parsing runs unlocked and sees the file as it was
        // before or after a replacement, never half written.
        content = ReadWholeFile(file);
    }
    if (!content) return fallback;
    const std::vector<Line> lines = SplitLines(*content);
    const auto range = FindSection(lines, section);
    if (!range) return fallback;
    // The first matching key in the first matching section wins.
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto name = KeyName(lines[i].text);
        if (name && SameName(*name, key)) return ValueOf(lines[i].text);
    }
    return fallback;
}

bool HasSettingsSectionIn(const fs::path& file, const std::string& section) {
    std::optional<std::string> content;
    {
        std::lock_guard lock(g_settings_mutex);
        content = ReadWholeFile(file);
    }
    return content && FindSection(SplitLines(*content), section).has_value();
}

bool HasSettingsSection(const std::string& section) { return HasSettingsSectionIn(SettingsPath(), section); }

void WriteSettingTo(const fs::path& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    // A line break would split the value into extra lines when the file is next read.
    if (value.find_first_of("\r\n") != std::string::npos) {
        throw Error("设置值不能包含换行符：[" + section + "] " + key);
    }
    // Resolved before writing, so a symlinked settings file has its target replaced rather than
    // the link.
    const fs::path target = AbsolutePath(file);
    std::lock_guard lock(g_settings_mutex);
    const std::optional<std::string> old_content = ReadWholeFile(target);
    std::error_code ec;
    // A file that exists but cannot be read is an error rather than being overwritten with only
    // the new entry; a missing file starts empty.
    if (!old_content && fs::exists(target, ec)) throw Error("Unable to write to " + target.string());
    std::vector<Line> lines = SplitLines(old_content.value_or(std::string()));
    const std::string ending = DominantEnding(lines);
    const std::string entry = key + "=" + value;

    if (const auto range = FindSection(lines, section)) {
        bool replaced = false;
        // Only the first matching key is replaced; later duplicates are left untouched.
        for (std::size_t i = range->header + 1; i < range->end && !replaced; ++i) {
            const auto name = KeyName(lines[i].text);
            if (name && SameName(*name, key)) {
                lines[i].text = entry;
                replaced = true;
            }
        }
        if (!replaced) {
            // After the section's last non-blank line, so blank lines before the next section stay.
            std::size_t at = range->end;
            while (at > range->header + 1 && TrimBlanks(lines[at - 1].text).empty()) --at;
            // at is at least header + 1, so at - 1 is a valid line. A line that ended the file
            // without a break gets one before the new entry follows it.
            if (lines[at - 1].ending.empty()) lines[at - 1].ending = ending;
            // A lone CR followed by the LF of an empty line would read as one CR LF and swallow
            // that line; the new line then ends with CR LF instead.
            const bool joins_next = ending == "\r" && at < lines.size() && lines[at].text.empty() && lines[at].ending == "\n";
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{entry, joins_next ? "\r\n" : ending});
        }
    } else {
        // A missing section is appended at the end of the file, after giving the last line a break
        // if it had none.
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
        lines.push_back({"[" + section + "]", ending});
        lines.push_back({entry, ending});
    }

    std::string content;
    for (const auto& line : lines) content += line.text + line.ending;
    if (ReplaceFileAtomically(target, content, 0600) != 0) throw Error("Unable to write to " + target.string());
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& fallback) {
    return ReadSettingFrom(SettingsPath(), section, key, fallback);
}

void WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
    WriteSettingTo(SettingsPath(), section, key, value);
}

std::string SettingsSecretsWarning(const fs::path& file) {
    try {
        struct stat st {};
        // No warning is given if stat fails or the file has neither group nor other read
        // permission.
        if (::stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
        // The section and keys of the auto-upgrade's log-in.
        const bool secret = !ReadSettingFrom(file, "UPGRADE", "PASSWORD", "").empty() ||
                            !ReadSettingFrom(file, "UPGRADE", "TRANSFERKEY", "").empty();
        if (!secret) return {};
        const std::string path = fs::absolute(file).string();
        return "设置文件 " + path + " 可被其他用户读取，其中保存了升级密码或传输密钥；请执行 chmod 600 " +
               ShellWord(path);
    } catch (...) {
        return {};
    }
}

std::string SettingsSecretsWarning() { return SettingsSecretsWarning(SettingsPath()); }

}  // namespace qelvaro
