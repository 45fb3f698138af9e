// The settings file through ReadSetting and WriteSetting, and the readers of the values the
// program takes from it (service hosts, analysis start date, auto-upgrade settings).
//
// Input: a section name, a key name and a value (each a length-prefixed piece, see
// FuzzedDataProvider), then the bytes of the settings file. Each input reads the file as it is,
// then writes the value and checks the round trip: the value reads back as written (trimmed, at
// most 2047 bytes) and every other line keeps its bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "market/hosts.h"
#include "screening/run_settings.h"
#include "upgrade/upgrade_settings.h"

namespace {

namespace fs = std::filesystem;

fs::path g_file;
fs::path g_scratch;

void RemoveScratch() {
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
}

// The sections and keys the program reads and writes.
constexpr std::array<std::array<const char*, 2>, 8> kProgramKeys = {{{"HOSTS", "QUOTE"},
                                                                      {"HOSTS", "TIMEOUT"},
                                                                      {"RXGOPT", "QSRQ"},
                                                                      {"RXGOPT", "SQL"},
                                                                      {"UPGRADE", "ADDRPORT"},
                                                                      {"UPGRADE", "TRANSFERKEY"},
                                                                      {"upgrade", "msgport"},
                                                                      {"Hosts", "History"}}};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// A name as the program writes one: no line break, nothing trimmed away, and nothing that would
// make the written line read as another kind of line.
bool UsableSection(std::string_view name) {
    return name.find_first_of("\r\n]") == std::string_view::npos && Trim(name) == name;
}
bool UsableKey(std::string_view name) {
    return name.find_first_of("\r\n=") == std::string_view::npos && Trim(name) == name &&
           (name.empty() || (name.front() != ';' && name.front() != '['));
}

void WriteFile(const std::string& content) {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out << content;
}

struct Line {
    std::string text;
    std::string ending;
    bool operator==(const Line&) const = default;
};

// The file's lines as a person sees them: cut after CR LF, CR or LF.
std::vector<Line> Lines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto brk = content.find_first_of("\r\n", start);
        if (brk == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        const std::size_t len = content.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({content.substr(start, brk - start), content.substr(brk, len)});
        start = brk + len;
    }
    return lines;
}

// True when `after` is `before` with its lines kept byte for byte, except that one line became
// `entry`, or `inserted` (one or two lines) came in at one place; a last line without a line
// break may have gained one.
bool KeepsOtherLines(const std::vector<Line>& before, const std::vector<Line>& after, const std::string& entry,
                     const std::string& section) {
    auto same = [](const Line& old_line, const Line& new_line) {
        return old_line.text == new_line.text && (old_line.ending == new_line.ending || old_line.ending.empty());
    };
    // Replaced in place.
    if (after.size() == before.size()) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (same(before[i], after[i])) continue;
            if (after[i].text != entry || (before[i].ending != after[i].ending && !before[i].ending.empty())) return false;
            ++changed;
        }
        return changed <= 1;
    }
    // Inserted: the key in its section, or the section and the key at the end.
    const std::size_t added = after.size() - before.size();
    if (after.size() < before.size() || added > 2) return false;
    for (std::size_t at = 0; at + added <= after.size(); ++at) {
        if (after[at + added - 1].text != entry) continue;
        if (added == 2 && (at != before.size() || after[at].text != "[" + section + "]")) continue;
        bool kept = true;
        for (std::size_t i = 0; i < before.size() && kept; ++i) kept = same(before[i], after[i < at ? i : i + added]);
        if (kept) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path shm = "/dev/shm";
    const fs::path folder = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                            ("qelvaro-fuzz-settings-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    g_scratch = folder;
    std::atexit(RemoveScratch);
    g_file = folder / qelvaro::kSettingsFileName;
    qelvaro::SetSettingsPath(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::uint8_t pick = provider.ConsumeIntegral<std::uint8_t>();
    std::string section = provider.ConsumeRandomLengthString(64);
    std::string key = provider.ConsumeRandomLengthString(64);
    if (pick < kProgramKeys.size()) {
        section = kProgramKeys[pick][0];
        key = kProgramKeys[pick][1];
    }
    const std::string value = provider.ConsumeRandomLengthString(4096);
    const std::string content = provider.ConsumeRemainingBytesAsString();
    WriteFile(content);

    // Reading: whatever the file holds, a value is one trimmed line of at most 2047 bytes.
    const std::string fallback = "\x01" "fallback";
    const std::string read = qelvaro::ReadSetting(section, key, fallback);
    if (read != fallback) {
        FUZZ_CHECK(read.size() <= 2047);
        FUZZ_CHECK(read.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(Trim(read).size() == read.size());
    }
    if (pick & 0x10) {  // every 2nd input: each of these opens the file once per key
        try {
            (void)qelvaro::ReadServiceHosts();
        } catch (const qelvaro::Error&) {
            // [SOURCES] values that do not read are refused by name, as documented.
        }
        (void)qelvaro::AnalysisStartDateFromSettings();
        (void)qelvaro::upgrade::ReadUpgradeSettings();
    }

    // Writing, then reading back.
    if (!UsableSection(section) || !UsableKey(key)) return 0;
    if (value.find_first_of("\r\n") != std::string::npos) {
        bool refused = false;
        try {
            qelvaro::WriteSetting(section, key, value);
        } catch (const qelvaro::Error&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        FUZZ_CHECK(qelvaro::ReadWholeFile(g_file) == content);
        return 0;
    }
    qelvaro::WriteSetting(section, key, value);
    const std::string written = qelvaro::ReadWholeFile(g_file).value_or("");
    const std::string expected(Trim(value).substr(0, 2047));
    FUZZ_CHECK(qelvaro::ReadSetting(section, key, fallback) == expected);
    FUZZ_CHECK(KeepsOtherLines(Lines(content), Lines(written), key + "=" + value, section));
    return 0;
}
