#pragma once
// Runs qelvaro-cli as a separate process in a folder of its own, with the clock fixed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "test_files.h"

namespace qelvaro {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

using testing::ReadFile;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "market"); }

    // Runs qelvaro-cli with the clock fixed at `now` and the user's data folder in the test's
    // folder; stdout and stderr captured.
    Outcome Run(const std::string& args, const std::string& now = "2018-01-06T10:00:00") {
        // The user's data folder is the test's own: its bar store and code list start empty.
        const std::string command = "QELVARO_NOW=" + now + " XDG_DATA_HOME='" + (dir_ / "data").string() + "' '" QELVARO_CLI "' " + args + " >'" +
                                    (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ / "out"), ReadFile(dir_ / "err")};
    }

    // A settings file with the three hosts at `base_url`, then `more` (further sections).
    void WriteConfig(const std::string& base_url, const std::string& more = "") {
        std::ofstream(dir_ / "ConSetIni.DLL") << "[HOSTS]\nQUOTE=" << base_url << "\nHISTORY=" << base_url
                                               << "\nREALTIME=" << base_url << "\n" << more;
    }
    std::string Config() const { return "--config '" + (dir_ / "ConSetIni.DLL").string() + "'"; }

    testing::ScratchFolder scratch_;
    const fs::path dir_ = scratch_.path();
};

}  // namespace qelvaro
