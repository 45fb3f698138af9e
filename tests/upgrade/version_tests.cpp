// The file version embedded in executables, version comparison and module-name matching.
#include <gtest/gtest.h>

#include "test_support.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

using testing::ScratchFolder;
using testing::WriteFile;

// The tag is put together at run time, so this test program carries no version of its own.
std::string Tag() { return std::string("QELVARO-FILE-") + "VERSION:"; }
std::string Marker(const std::string& version) { return Tag() + version + std::string(1, '\0'); }

TEST(FileVersionText, AcceptsOnlyFourNumbersUpTo65535) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2018.5.0.0", true},  {"0.0.0.0", true},      {"65535.65535.65535.65535", true},
        {"2018.5.0", false},   {"2018.5.0.0.1", false}, {"65536.0.0.0", false},
        {"1..2.3", false},     {"1.2.3.", false},       {".1.2.3", false},
        {"1.2.3.4 ", false},   {"-1.2.3.4", false},     {"1.2.3.x", false},
        {"", false},           {"000001.2.3.4", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(IsFileVersionText(text), valid) << text;
}

TEST(EmbeddedVersion, TheFirstValidTagCounts) {
    const std::string nul(1, '\0');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"junk" + Marker("2018.5.0.0") + "more", "2018.5.0.0"},
        {"no tag here", "0.0.0.0"},
        {"", "0.0.0.0"},
        {Tag() + nul + "code that looks for the tag", "0.0.0.0"},
        {Tag() + "2018.5" + nul + Marker("1.2.3.4"), "1.2.3.4"},
        {Tag() + "70000.1.1.1" + nul, "0.0.0.0"},
        {Tag() + "2018.5.0.1", "0.0.0.0"},  // not ended: cut off, so not trusted
        {Marker("1.0.0.0") + Marker("2.0.0.0"), "1.0.0.0"},
    };
    for (const auto& [bytes, version] : cases) EXPECT_EQ(EmbeddedVersionTextOf(bytes), version);
}

TEST(EmbeddedVersion, FoundInAFileWhereverThePiecesAreCut) {
    ScratchFolder folder;
    const std::size_t piece = 1 << 20;
    const std::string marker = Marker("2018.0.4.28");
    for (const std::size_t at : {std::size_t{0}, piece - marker.size() - 1, piece - marker.size(), piece - 20,
                                 piece - 1, piece, piece + 7, 3 * piece - 5}) {
        std::string bytes(at, 'x');
        bytes += marker + std::string(100, 'y');
        const auto file = folder.path() / "program";
        WriteFile(file, bytes);
        EXPECT_EQ(EmbeddedVersionText(file), "2018.0.4.28") << "tag at " << at;
    }
    EXPECT_EQ(EmbeddedVersionText(folder.path() / "absent"), "0.0.0.0");
    EXPECT_EQ(EmbeddedVersionText(folder.path()), "0.0.0.0");  // a folder, not readable as a file
}

TEST(EmbeddedVersion, ReadFromBuiltProgramsWithoutRunningThem) {
    EXPECT_EQ(EmbeddedVersionText(QELVARO_PROBE_OLD), "2018.0.4.9");
    EXPECT_EQ(EmbeddedVersionText(QELVARO_PROBE_NEW), "2018.0.4.28");
    EXPECT_EQ(EmbeddedVersionText(QELVARO_PROBE_PLAIN), "0.0.0.0");
    EXPECT_EQ(EmbeddedVersionText(QELVARO_NODE_PROGRAM), QELVARO_PRODUCT_FILE_VERSION);  // as the build was given
    EXPECT_EQ(EmbeddedVersionText(RunningExecutablePath()), "0.0.0.0");
}

TEST(VersionText, NewerOnlyWhenTheFourNumbersSaySo) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"2018.0.4.28", "2018.0.4.3", true},  // numbers, not texts: 28 > 3
        {"2018.0.4.3", "2018.0.4.28", false},
        {"2018.0.4.28", "2018.0.4.9", true},
        {"2018.0.4.9", "2018.0.4.28", false},
        {"2018.5.0.0", "2018.5.0.0", false},  // equal
        {"10.0.0.0", "9.0.0.0", true},
        {"9.0.0.0", "10.0.0.0", false},
        {"2018.6.0.0", "2018.5.9.9", true},  // an earlier part decides before a later one
        {"2018.5.9.9", "2018.6.0.0", false},
        {"0.0.0.1", "0.0.0.0", true},
        {"2018.5.0.0", "0.0.0.0", true},     // a program without a version takes any version
        {"2018.0.4.010", "2018.0.4.9", true},  // leading zeros: still the number 10
        {"2018.0.4.09", "2018.0.4.9", false},  // the number 9, so equal
        {"02018.00005.0.1", "2018.5.0.0", true},
        {"2018.5.0", "2018.4.0.0", false},   // too few parts
        {"2018.5.0.0.1", "2018.4.0.0", false},  // too many parts
        {"2018.5.0.1", "2018.5.0", false},   // a malformed running version: nothing is newer
        {"65535.0.0.0", "65534.65535.65535.65535", true},
        {"65536.0.0.0", "2018.5.0.0", false},  // beyond a part's range
        {"2018.5.0.4294967297", "2018.5.0.0", false},  // would wrap to 1 in 32 bits
        {"99999999999999999999.0.0.0", "2018.5.0.0", false},
        {"2018.5.0.+1", "2018.5.0.0", false},
        {"2018.5.0.1 ", "2018.5.0.0", false},
        {" 2018.5.0.1", "2018.5.0.0", false},
        {"2018.5.0.x", "2018.5.0.0", false},
        {"2018..0.1", "2018.0.0.0", false},
        {"", "0.0.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionNewer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
    }
}

TEST(ModuleName, MatchesTheExecutableByFileNameInAnyLetterCase) {
    const std::filesystem::path executable = "/opt/qelvaro/bin/Qelvaro";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Qelvaro", true},
        {"QELVARO", true},
        {"upgradefiles\\qelvaro", true},
        {"builds/2018\\QelVaro", true},
        {"c:\\program files\\qelvaro", true},
        {"qelvaro.exe", false},
        {"qelvaro\\", false},
        {"other/Qelvaro-cli", false},
        {"", false},
    };
    for (const auto& [name, matches] : cases) EXPECT_EQ(ModuleNamesExecutable(name, executable), matches) << name;
    EXPECT_EQ(FileNamePart("a/b\\c"), "c");
    EXPECT_EQ(UpperAscii("qelvaro-趋势-a1"), "QELVARO-趋势-A1");
}

}  // namespace
}  // namespace qelvaro::upgrade
