#pragma once
// The upgrade's log: what each attempt did and why one failed, one line each, in
// upgrade.log of the user's data folder (core/user_folders.h), so that a failure the window only
// shows in passing can be read afterwards. Never holds a password or key. The file is the
// user's own (0600); past 1 MiB it starts afresh, the former lines kept as upgrade.log.1.
#include <filesystem>
#include <string_view>

namespace qelvaro::upgrade {

std::filesystem::path UpgradeLogPath();

// Appends "yyyy-MM-dd HH:mm:ss <pid> text". Never throws: a log that cannot be written is skipped.
void LogUpgrade(std::string_view text);

}  // namespace qelvaro::upgrade
