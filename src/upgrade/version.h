#pragma once
// The file version of an executable, readable without running it, and the running executable.
//
// Every product executable carries one text "QELVARO-FILE-VERSION:a.b.c.d" (four decimal numbers,
// each 0..65535) in its read-only data. One source file of the executable places it:
//
//     #include "upgrade/version.h"
//     QELVARO_EMBED_FILE_VERSION("2018.5.0.0")
//
// (the target qelvaro_file_version does this with the project's version). A second placement in
// the same executable fails to link; the text survives the linker's removal of unused sections.
#include <filesystem>
#include <string>
#include <string_view>

#define QELVARO_FILE_VERSION_TAG "QELVARO-FILE-VERSION:"

#define QELVARO_EMBED_FILE_VERSION(version_text)                                             \
    extern "C" {                                                                              \
    extern const char qelvaro_embedded_file_version[];                                        \
    __attribute__((used, retain)) const char qelvaro_embedded_file_version[] =                \
        QELVARO_FILE_VERSION_TAG version_text;                                                \
    }

namespace qelvaro::upgrade {

inline constexpr const char* kNoFileVersion = "0.0.0.0";

// True for four decimal numbers of 0..65535 joined by "." (no signs, no blanks, at most 5 digits each).
bool IsFileVersionText(std::string_view text);

// The version text that follows the first tag in `bytes` whose version is valid and ends with a
// zero byte; "0.0.0.0" when there is none.
std::string EmbeddedVersionTextOf(std::string_view bytes);

// The same for a file, read in pieces; "0.0.0.0" when the file cannot be read. Never throws.
std::string EmbeddedVersionText(const std::filesystem::path& executable);

// The full path of the running executable's file. Never throws.
std::filesystem::path RunningExecutablePath();

// The one rule for upgrading: true when `offered` is a strictly newer version than `running`.
// The four parts are compared as numbers, the first that differs deciding ("2018.0.4.28" is
// newer than "2018.0.4.9"; leading zeros change nothing). A text that is no valid version
// (IsFileVersionText) on either side is never newer.
bool VersionNewer(std::string_view offered, std::string_view running);

// The part after the last '/' or '\'.
std::string FileNamePart(std::string_view path);

// ASCII letters in upper case, every other byte as it is.
std::string UpperAscii(std::string_view text);

// True when the listed module name (possibly with a folder part, in any letter case) names the
// executable at `executable`.
bool ModuleNamesExecutable(std::string_view module_name, const std::filesystem::path& executable);

}  // namespace qelvaro::upgrade
