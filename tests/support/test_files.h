#pragma once
// Files for tests and benchmarks: a scratch folder of their own, whole files read and written, and
// the settings file moved into a scratch folder for as long as they need.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file_io.h"
#include "core/settings.h"

namespace qelvaro::testing {

// A fresh folder under the temporary folder, removed with all it holds with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelvaro-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The bytes of `file`; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& file) { return ReadWholeFile(file).value_or(std::string()); }

// `bytes` as the whole of `file`, rewritten in place when it exists; its folder is made when missing.
inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The process's settings file in a scratch folder of its own (the file is not made until written),
// pointed back beside the executable with the object.
class ScratchSettings {
public:
    ScratchSettings() { SetSettingsPath(file()); }
    ~ScratchSettings() { SetSettingsPath(ExecutableFolder() / kSettingsFileName); }

    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path file() const { return folder_.path() / kSettingsFileName; }

private:
    ScratchFolder folder_;
};

}  // namespace qelvaro::testing
