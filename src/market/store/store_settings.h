#pragma once
// Where the local bar store lives and whether a run uses it.
//
// Settings, section [STORE]:
//   ENABLED   1 (default): live sources' daily bars are kept and only the days after them asked;
//             0: nothing is kept, no file is touched
//   PATH      the store's file (default: bars.sqlite in the user's data folder)
#include <filesystem>
#include <string>

namespace qelvaro::store {

struct StoreSettings {
    // Off unless the settings file is read: hosts made in code (tests, the demo market) keep no bars.
    bool enabled = false;
    std::filesystem::path path;  // empty: DefaultStorePath()
};

// The user's data folder's bars.sqlite.
std::filesystem::path DefaultStorePath();

// The settings file's [STORE].
StoreSettings ReadStoreSettings();

// The file `settings` names: its PATH, else the default.
std::filesystem::path StorePathOf(const StoreSettings& settings);

}  // namespace qelvaro::store
