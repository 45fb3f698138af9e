/*
 * Reads the [STORE] settings and picks the store's file: a blank PATH falls back to bars.sqlite in
 * the user's data folder.
 */
#include "market/store/store_settings.h"

#include "core/settings.h"
#include "core/text.h"
#include "core/user_folders.h"

namespace qelvaro::store {

std::filesystem::path DefaultStorePath() { return UserDataFolder() / "bars.sqlite"; }

StoreSettings ReadStoreSettings() {
    StoreSettings settings;
    // Only a value that trims to exactly "0" turns the store off; any other text leaves it on.
    settings.enabled = TrimBlanks(ReadSetting("STORE", "ENABLED", "1")) != "0";
    settings.path = std::string(TrimBlanks(ReadSetting("STORE", "PATH", "")));
    return settings;
}

std::filesystem::path StorePathOf(const StoreSettings& settings) {
    return settings.path.empty() ? DefaultStorePath() : settings.path;
}

}  // namespace qelvaro::store
