#pragma once
// The settings file: an INI text file named ConSetIni.DLL beside the executable, or in the user's
// config folder for an installed program.
//
// Every read and write goes straight to the file; nothing is cached, so a hand edit between
// two operations is seen at once. Section and key names compare without regard to case.
#include <filesystem>
#include <optional>
#include <string>

namespace qelvaro {

inline constexpr const char* kSettingsFileName = "ConSetIni.DLL";

// The file that ReadSetting and WriteSetting use: by default ConSetIni.DLL in the folder of the
// running executable; the front ends choose it at start-up (ChooseSettingsFile below), the
// command line's --config points it elsewhere.
std::filesystem::path SettingsPath();
void SetSettingsPath(const std::filesystem::path& path);

// The value of `key` in `section`, trimmed of every leading and trailing byte of code 32 or
// below (at most 2047 bytes); `fallback` when the file, the section or the key is missing.
// A key present with an empty value gives the empty text. Never throws.
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& fallback);

// Stores `value` under `key` in `section`, creating the file, the section or the key as needed;
// every other line of the file stays byte for byte. The new file is written beside the old one
// and renamed into place, so a crash or a full disk never leaves a half-written file. A file made
// here is readable and writable by its user only (it may hold the node password and the transfer
// key); a rewritten file keeps the permission bits it had.
// Throws Error("Unable to write to <full path>") when the file cannot be written, and Error for
// a value with a line break (it would end the line and start another key).
void WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// Whether the settings file has a `[section]` line (its keys may all be missing).
bool HasSettingsSection(const std::string& section);

// The same on an explicit file.
bool HasSettingsSectionIn(const std::filesystem::path& file, const std::string& section);
std::string ReadSettingFrom(const std::filesystem::path& file, const std::string& section, const std::string& key,
                            const std::string& fallback);
void WriteSettingTo(const std::filesystem::path& file, const std::string& section, const std::string& key,
                    const std::string& value);

// The folder of the running executable.
std::filesystem::path ExecutableFolder();

// The shipped defaults of a program installed under a prefix: <prefix>/share/qelvaro/ConSetIni.DLL
// when `program_folder` is <prefix>/bin, holds no settings file of its own and that file exists.
// Nothing for a program run where it was built (its settings file beside it). Never throws.
std::optional<std::filesystem::path> InstalledDefaultsFor(const std::filesystem::path& program_folder);

// The settings file of a program in `program_folder` when no --config names one. A program run
// where it was built keeps the file beside it. An installed one (InstalledDefaultsFor) keeps the
// user's own in UserConfigFolder(): its first start copies the shipped defaults there (file 0600,
// folder 0700); a file already there is never overwritten. Throws Error when that copy cannot be
// made.
std::filesystem::path DefaultSettingsPathFor(const std::filesystem::path& program_folder);

// What both front ends call at start-up, before the first setting is read: the process's settings
// file becomes `config` when given, else DefaultSettingsPathFor(ExecutableFolder()). Throws Error.
void ChooseSettingsFile(const std::optional<std::filesystem::path>& config);

// A warning for the user when the settings file (by default the process's) holds a non-empty
// PASSWORD or TRANSFERKEY in section UPGRADE and its group or other users may read it: the text
// names the file and the command that restricts it. Empty otherwise, also when the file cannot be
// examined. Never throws.
std::string SettingsSecretsWarning(const std::filesystem::path& file);
std::string SettingsSecretsWarning();

}  // namespace qelvaro
