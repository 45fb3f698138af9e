#pragma once
// The user's own folders of the program, after the XDG base directory rules:
//   config $XDG_CONFIG_HOME/qelvaro (else ~/.config/qelvaro)        the settings of an installed program
//   data   $XDG_DATA_HOME/qelvaro   (else ~/.local/share/qelvaro)   logs, and what the user keeps
//   cache  $XDG_CACHE_HOME/qelvaro  (else ~/.cache/qelvaro)         downloads that can be made again
// A relative XDG value is ignored, as the rules say.
#include <filesystem>

namespace qelvaro {

std::filesystem::path UserConfigFolder();
std::filesystem::path UserDataFolder();
std::filesystem::path UserCacheFolder();

// Makes `folder` (and its parents) when missing and makes sure only this user can enter it: a
// real folder (no symbolic link), owned by this user, mode 0700 (tightened when it is wider).
// Throws Error ("无法使用私有文件夹 …") when that cannot be had.
void EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace qelvaro
