#pragma once
// Helpers shared by the simulator tests: the corpus folder, scratch folders, whole files.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_files.h"

namespace qelvaro::sim::testing {

// The folder of real service answers; tests that need it skip when it is absent.
inline std::filesystem::path CorpusDir() { return QELVARO_CORPUS_DIR; }

#define SKIP_WITHOUT_CORPUS(sub)                                                              \
    do {                                                                                      \
        if (!std::filesystem::is_directory(::qelvaro::sim::testing::CorpusDir() / (sub)))     \
            GTEST_SKIP() << "corpus folder absent: " << (::qelvaro::sim::testing::CorpusDir() / (sub)); \
    } while (0)

using ::qelvaro::testing::ReadFile;
using ::qelvaro::testing::ScratchFolder;
using ::qelvaro::testing::WriteFile;

}  // namespace qelvaro::sim::testing
