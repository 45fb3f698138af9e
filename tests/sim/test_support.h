#pragma once
// Helpers shared by the simulator tests: the corpus folder, scratch folders, GBK files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace qelvaro::sim::testing {

// The folder of real service answers; tests that need it skip when it is absent.
inline std::filesystem::path CorpusDir() { return QELVARO_CORPUS_DIR; }

#define SKIP_WITHOUT_CORPUS(sub)                                                              \
    do {                                                                                      \
        if (!std::filesystem::is_directory(::qelvaro::sim::testing::CorpusDir() / (sub)))     \
            GTEST_SKIP() << "corpus folder absent: " << (::qelvaro::sim::testing::CorpusDir() / (sub)); \
    } while (0)

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("qelvaro-sim-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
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

}  // namespace qelvaro::sim::testing
