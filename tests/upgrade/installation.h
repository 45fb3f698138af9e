#pragma once
// A program installed for an end-to-end upgrade test: its folder with a copy of a build and its
// settings file, and the user's folders it runs with (temporary, cache for the downloads, data for
// the upgrade's log), all in one scratch folder.
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "test_support.h"
#include "upgrade/upgrade_settings.h"

namespace qelvaro::upgrade::testing {

// The program's folder, its settings, and the user's folders it runs with: temporary, cache
// (downloads) and data (the upgrade's log).
struct Installation {
    ScratchFolder root;
    fs::path app = root.path() / "app";
    fs::path temp = root.path() / "tmp";
    fs::path cache_home = root.path() / "cache";
    fs::path data_home = root.path() / "data";
    fs::path settings = app / kSettingsFileName;
    fs::path executable;

    explicit Installation(const fs::path& build, const std::string& name = "qelvaro-probe") : executable(app / name) {
        fs::create_directories(app);
        fs::create_directories(temp);
        fs::create_directories(cache_home);
        fs::copy_file(build, executable);
        fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    }
    void Set(const std::string& key, const std::string& value) {
        WriteSettingTo(settings, kUpgradeSection, key, value);
    }
    std::vector<std::string> Environment() const {
        return {"TMPDIR=" + temp.string(), "XDG_CACHE_HOME=" + cache_home.string(), "XDG_DATA_HOME=" + data_home.string()};
    }
    ChildRun Run(int addressing_port) {
        return RunChild({executable.string(), "--config", settings.string(), "--node",
                         "127.0.0.1:" + std::to_string(addressing_port), "an argument with blanks", "--last"},
                        Environment());
    }
    // Nothing left in the temporary folder, nor in the download folder but what it keeps on purpose.
    bool TempFolderEmpty() const {
        if (!fs::is_empty(temp)) return false;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache_home / "qelvaro", ec)) {
            if (entry.path().filename().string().find(".download-") != std::string::npos) return false;
        }
        return true;
    }
    std::string Log() const {
        std::error_code ec;
        return fs::exists(data_home / "qelvaro" / "upgrade.log", ec) ? ReadFile(data_home / "qelvaro" / "upgrade.log")
                                                                     : std::string();
    }
};

}  // namespace qelvaro::upgrade::testing
