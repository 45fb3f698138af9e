/*
 * Tests the INI-style settings file of core/settings.h. ReadSettingFrom and WriteSettingTo work on
 * a given path, match section and key names without regard to case, and read the file afresh on
 * each call. A write changes only its own key's line or adds the key or section, goes through a
 * temporary file and a rename, refuses values holding line breaks, and gives new files mode 0600
 * while keeping an existing file's mode. SettingsSecretsWarning reports a password or transfer key
 * readable by others. The process-wide path lies beside the executable, or for an installed
 * program in a private copy under XDG_CONFIG_HOME.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/settings.h"
#include "test_files.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// Read always looks in the RXGOPT section and returns "<default>" when no key matches, so a
// fallback can be told apart from an empty value. dir_ and file_ are built from scratch_, which is
// declared before them.
class SettingsFile : public ::testing::Test {
protected:
    void Write(const std::string& content) { testing::WriteFile(file_, content); }
    std::string Content() const { return testing::ReadFile(file_); }
    std::string Read(const std::string& key, const std::string& fallback = "<default>") {
        return ReadSettingFrom(file_, "RXGOPT", key, fallback);
    }
    // Counts the folder's entries, to show that no temporary file remains after a write.
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    testing::ScratchFolder scratch_;
    const fs::path dir_ = scratch_.path();
    const fs::path file_ = dir_ / kSettingsFileName;
};

// The ten filter keys, in the order the first-write test expects them in the file.
const char* const kFilterKeys[] = {"JGA", "JGB", "ZFA", "ZFB", "MDA", "MDB", "SZA", "SZB", "LB", "HS"};

TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
    EXPECT_EQ(Read("JGA", "0"), "0");
    EXPECT_EQ(Read("JGB", "100"), "100");
    // A file in a folder that does not exist also gives the fallback, not an error.
    EXPECT_EQ(ReadSettingFrom(dir_ / "no-such-folder" / kSettingsFileName, "RXGOPT", "HS", "3"), "3");
}

TEST_F(SettingsFile, ReadsValuesTrimmedAndNamesWithoutRegardToCase) {
    // The file mixes a comment and a same-named key in another section that must not be read. It
    // also has a lower-case section name, spaces and tabs around names and values, control bytes
    // after a value, a value with its own equals sign, a line without one, and a second RXGOPT
    // section.
    Write("; comment line\r\n"
          "[other]\r\nJGA=wrong section\r\n"
          "[rxgopt]\r\n"
          "jga= 12 \r\n"
          "JGB=\r\n"
          "  ZfA  =\t-1.5\t\r\n"
          "ZFB=3\x01\x1f\r\n"
          "MDA=1=2\r\n"
          "not a key line\r\n"
          "QSRQ=2018-01-02\r\n"
          "[RXGOPT]\r\nMDB=second section is ignored\r\n");
    EXPECT_EQ(Read("JGA"), "12");
    EXPECT_EQ(Read("JGB"), "") << "a key with an empty value reads as empty, not as the default";
    EXPECT_EQ(Read("ZFA"), "-1.5");
    // Control bytes at the end of a value are trimmed like spaces.
    EXPECT_EQ(Read("ZFB"), "3");
    // Only the first = splits the key from its value.
    EXPECT_EQ(Read("MDA"), "1=2");
    // Only the first section of a name is read; a later one with the same name is ignored.
    EXPECT_EQ(Read("MDB"), "<default>");
    EXPECT_EQ(Read("qsrq"), "2018-01-02");
    EXPECT_EQ(ReadSettingFrom(file_, "OTHER", "jga", ""), "wrong section");
}

TEST_F(SettingsFile, LongValuesAreCutAt2047Bytes) {
    // 2047 bytes are kept in full, and 3000 are cut to 2047.
    Write("[RXGOPT]\nA=" + std::string(2047, 'x') + "\nB=" + std::string(3000, 'y') + "\n");
    EXPECT_EQ(Read("A"), std::string(2047, 'x'));
    EXPECT_EQ(Read("B"), std::string(2047, 'y'));
}

TEST_F(SettingsFile, FirstWriteCreatesTheSectionWithTheKeysInOrder) {
    for (const char* key : kFilterKeys) WriteSettingTo(file_, "RXGOPT", key, std::string(key) + "v");
    // A new file starts with the section header, and every line ends with CR LF.
    std::string expected = "[RXGOPT]\r\n";
    for (const char* key : kFilterKeys) expected += std::string(key) + "=" + key + "v\r\n";
    EXPECT_EQ(Content(), expected);
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file is left behind";
}

TEST_F(SettingsFile, WritingKeepsEveryOtherLineByteForByte) {
    // The file uses LF line breaks, a UTF-8 comment, trailing spaces in a value and no final line
    // break; all of it must survive the writes below.
    const std::string before =
        "; hand-written notes \xe4\xbd\xa0\xe5\xa5\xbd\n"
        "[HOSTS]\n"
        "QUOTE = http://127.0.0.1:8080   \n"
        "\n"
        "[RXGOPT]\n"
        "QSRQ=2018-01-02\n"
        "jgb=50\n"
        "\n"
        "[Z]\n"
        "tail without line break";
    Write(before);
    WriteSettingTo(file_, "RXGOPT", "JGB", "60");   // replaced where it stands
    WriteSettingTo(file_, "RXGOPT", "JGA", "5");    // added after the section's last key line
    WriteSettingTo(file_, "NEW", "K", "v");         // a new section at the end
    // The replaced line takes the key name as passed, JGB rather than jgb. The unterminated last
    // line gets a line break before the new section, and the new lines follow the file's LF style.
    EXPECT_EQ(Content(),
              "; hand-written notes \xe4\xbd\xa0\xe5\xa5\xbd\n"
              "[HOSTS]\n"
              "QUOTE = http://127.0.0.1:8080   \n"
              "\n"
              "[RXGOPT]\n"
              "QSRQ=2018-01-02\n"
              "JGB=60\n"
              "JGA=5\n"
              "\n"
              "[Z]\n"
              "tail without line break\n"
              "[NEW]\n"
              "K=v\n");
    EXPECT_EQ(Read("QSRQ"), "2018-01-02");
    // Values read back trimmed even though the file keeps the trailing spaces.
    EXPECT_EQ(ReadSettingFrom(file_, "hosts", "quote", ""), "http://127.0.0.1:8080");
}

// Found by fuzzing: with lone CRs as the file's line breaks, a key added before an empty LF line
// used to end with CR, and CR + LF then read as one line break: the empty line was gone.
TEST_F(SettingsFile, AddedKeyNeverJoinsTheNextLineBreak) {
    // The line breaks mix lone CR and LF. The added key ends with CR LF here, because a lone CR
    // just before the following LF would merge with it into one break and lose the empty line.
    Write("[HOSTS]\rTIMEOUT=30\n\n[RXGOPT]\rQSRQ=1\r");
    WriteSettingTo(file_, "HOSTS", "HISTORY", "x");
    EXPECT_EQ(Content(), "[HOSTS]\rTIMEOUT=30\nHISTORY=x\r\n\n[RXGOPT]\rQSRQ=1\r");
    EXPECT_EQ(ReadSettingFrom(file_, "HOSTS", "HISTORY", ""), "x");
    EXPECT_EQ(Read("QSRQ"), "1");

    // A CR that no LF follows stays the line break of an added key.
    Write("[RXGOPT]\rQSRQ=1\r\r[Z]\r");
    WriteSettingTo(file_, "RXGOPT", "JGA", "5");
    // The file's lone-CR style is kept, and the key goes after the section's last key line, ahead
    // of the empty line.
    EXPECT_EQ(Content(), "[RXGOPT]\rQSRQ=1\rJGA=5\r\r[Z]\r");
}

// Write, then rewrite the file by hand, then write again: the second write must start from the
// hand-edited content.
TEST_F(SettingsFile, HandEditsBetweenOperationsAreSeenAtOnce) {
    WriteSettingTo(file_, "RXGOPT", "LB", "1");
    Write("[RXGOPT]\nLB=2.5\n");
    EXPECT_EQ(Read("LB"), "2.5");
    WriteSettingTo(file_, "RXGOPT", "HS", "4");
    EXPECT_EQ(Content(), "[RXGOPT]\nLB=2.5\nHS=4\n");
}

TEST_F(SettingsFile, FailedWriteNamesTheFullPathAndLeavesNothingBehind) {
    // The parent folder does not exist, so the write fails.
    const fs::path missing_folder = dir_ / "missing" / kSettingsFileName;
    try {
        WriteSettingTo(missing_folder, "RXGOPT", "JGA", "1");
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        // The message is in English and holds the full path.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + missing_folder.string());
    }

    // The target is a folder: the rename fails and the temporary file is removed again.
    fs::create_directory(file_);
    EXPECT_THROW(WriteSettingTo(file_, "RXGOPT", "JGA", "1"), Error);
    EXPECT_TRUE(fs::is_directory(file_));
    // Only that folder remains in dir_.
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SettingsFile, ValueWithALineBreakIsRefusedAndTheFileUntouched) {
    Write("[RXGOPT]\nJGA=1\n");
    // The newline would add an MDA line, so the write throws and the file keeps its bytes.
    EXPECT_THROW(WriteSettingTo(file_, "RXGOPT", "JGA", "2\nMDA=99"), Error);
    EXPECT_EQ(Content(), "[RXGOPT]\nJGA=1\n");
}

// The file holds the node password and the transfer key.
TEST_F(SettingsFile, ANewFileIsForItsUserOnlyAndARewrittenOneKeepsItsMode) {
    // Reads only the permission bits, without the file type.
    const auto mode = [this] { return static_cast<unsigned>(fs::status(file_).permissions() & fs::perms::mask); };
    // Under any umask, including 0, a new file comes out 0600.
    for (const mode_t umask_value : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        const mode_t old_umask = ::umask(umask_value);
        fs::remove(file_);
        WriteSettingTo(file_, "UPGRADE", "PASSWORD", "secret");
        ::umask(old_umask);
        EXPECT_EQ(mode(), 0600u) << "umask " << std::oct << umask_value;
    }
    // An existing file keeps the mode it had across a rewrite, even the read-only 0400.
    for (const unsigned chosen : {0640u, 0644u, 0600u, 0400u}) {
        fs::permissions(file_, static_cast<fs::perms>(chosen));
        WriteSettingTo(file_, "RXGOPT", "JGA", std::to_string(chosen));
        EXPECT_EQ(mode(), chosen) << std::oct << chosen;
        EXPECT_EQ(Read("JGA"), std::to_string(chosen));
    }
}

TEST_F(SettingsFile, WarnsWhenOthersCanReadThePasswordOrTransferKey) {
    // The warning names the path twice and ends with a chmod 600 command.
    const std::string warning = "设置文件 " + file_.string() +
                                " 可被其他用户读取，其中保存了升级密码或传输密钥；请执行 chmod 600 " + file_.string();
    struct Case {
        const char* content;
        unsigned mode;
        bool warns;
    };
    // A warning comes only when a non-empty PASSWORD or TRANSFERKEY in UPGRADE (any case, spaces
    // trimmed) sits in a file with group or other read bits set. So 0600 and 0700 give none, and
    // neither do blank values, other keys, the same key in another section, or an empty file.
    const Case cases[] = {
        {"[UPGRADE]\nPASSWORD=secret\n", 0644, true},
        {"[upgrade]\ntransferkey = 0123456789abcdefghij\n", 0640, true},
        {"[UPGRADE]\nPASSWORD=secret\n", 0604, true},
        {"[UPGRADE]\nPASSWORD=secret\nTRANSFERKEY=k\n", 0600, false},
        {"[UPGRADE]\nPASSWORD=secret\n", 0700, false},
        {"[UPGRADE]\nPASSWORD=\nTRANSFERKEY=  \nNODE=127.0.0.1\n", 0644, false},
        {"[RXGOPT]\nPASSWORD=secret\n[UPGRADE]\nUSERID=admin\n", 0644, false},
        {"", 0666, false},
    };
    for (const auto& c : cases) {
        Write(c.content);
        fs::permissions(file_, static_cast<fs::perms>(c.mode));
        EXPECT_EQ(SettingsSecretsWarning(file_), c.warns ? warning : "") << c.content << std::oct << c.mode;
    }
    // A missing file gives an empty string, not an error.
    EXPECT_EQ(SettingsSecretsWarning(dir_ / "absent"), "");

    // A path that the shell would split is quoted in the advice.
    const fs::path spaced = dir_ / "my settings" / kSettingsFileName;
    testing::WriteFile(spaced, "[UPGRADE]\nPASSWORD=secret\n");
    fs::permissions(spaced, static_cast<fs::perms>(0644));
    // A path holding a space is wrapped in single quotes in the chmod advice.
    EXPECT_TRUE(SettingsSecretsWarning(spaced).ends_with("chmod 600 '" + spaced.string() + "'"))
        << SettingsSecretsWarning(spaced);

    // Without a path: the process's settings file.
    const testing::ScratchSettings settings;
    testing::WriteFile(settings.file(), "[UPGRADE]\nTRANSFERKEY=k\n");
    fs::permissions(settings.file(), static_cast<fs::perms>(0644));
    // Without an argument, the warning checks the process-wide file, which while settings lives is
    // settings.file().
    EXPECT_NE(SettingsSecretsWarning().find(settings.file().string()), std::string::npos);
}

TEST_F(SettingsFile, ProcessWidePathDefaultsBesideTheExecutable) {
    // The process path is the settings file beside the test executable.
    EXPECT_EQ(SettingsPath(), ExecutableFolder() / kSettingsFileName);
    const testing::ScratchSettings settings;
    WriteSetting("RXGOPT", "MDB", "7");
    // Process-wide reads match names without regard to case too.
    EXPECT_EQ(ReadSetting("rxgopt", "mdb", ""), "7");
    EXPECT_EQ(ReadSettingFrom(settings.file(), "RXGOPT", "MDB", ""), "7");
}


// A program's folder as built (settings file beside it) or as installed under a prefix (<root>/usr/bin
// with the shipped defaults in <root>/usr/share/qelvaro), and the user's config folder, all in one
// scratch folder; XDG_CONFIG_HOME points into it for as long as the fixture lives.
class SettingsOfAProgram : public ::testing::Test {
protected:
    // The old XDG_CONFIG_HOME is saved before being overwritten, so the destructor can restore it,
    // or unset it if there was none.
    SettingsOfAProgram() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
        ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
        fs::create_directories(bin_);
    }
    ~SettingsOfAProgram() override {
        if (old_config_home_) {
            ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    void ShipDefaults() { testing::WriteFile(shipped_, kShipped); }
    // Gives the mode bits including setuid, setgid and sticky (07777), or 0 when stat fails.
    static unsigned Mode(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    static constexpr const char* kShipped = "[HOSTS]\r\nLIST=\r\n";
    testing::ScratchFolder scratch_;
    // bin_ and the paths after it are built from scratch_, declared before them.
    const fs::path bin_ = scratch_.path() / "usr" / "bin";
    const fs::path shipped_ = scratch_.path() / "usr" / "share" / "qelvaro" / kSettingsFileName;
    const fs::path config_home_ = scratch_.path() / "home" / ".config";
    const fs::path user_file_ = config_home_ / "qelvaro" / kSettingsFileName;
    std::optional<std::string> old_config_home_;
};

TEST_F(SettingsOfAProgram, ABuiltProgramKeepsTheFileBesideIt) {
    // No shipped defaults: beside the program, made only when first written.
    EXPECT_EQ(DefaultSettingsPathFor(bin_), bin_ / kSettingsFileName);
    // No shipped defaults exist yet, so none are found.
    EXPECT_FALSE(InstalledDefaultsFor(bin_));
    // A settings file beside the program wins over installed defaults.
    ShipDefaults();
    testing::WriteFile(bin_ / kSettingsFileName, "[RXGOPT]\r\n");
    // Once a file sits beside the program, the shipped defaults are not used.
    EXPECT_FALSE(InstalledDefaultsFor(bin_));
    EXPECT_EQ(DefaultSettingsPathFor(bin_), bin_ / kSettingsFileName);
    // Nothing was created in the config folder.
    EXPECT_FALSE(fs::exists(config_home_));
}

TEST_F(SettingsOfAProgram, AnInstalledProgramGetsAPrivateCopyOfTheDefaultsOnce) {
    ShipDefaults();
    EXPECT_EQ(InstalledDefaultsFor(bin_), shipped_);
    // An installed program gets the user file under XDG_CONFIG_HOME/qelvaro, filled with a copy of
    // the shipped file, with mode 0600 in a 0700 folder and no other file left there.
    ASSERT_EQ(DefaultSettingsPathFor(bin_), user_file_);
    EXPECT_EQ(testing::ReadFile(user_file_), kShipped);
    EXPECT_EQ(Mode(user_file_), 0600u);
    EXPECT_EQ(Mode(user_file_.parent_path()), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(user_file_.parent_path()), fs::directory_iterator()), 1)
        << "no scratch file left";

    // The user's own settings stay as they are, whatever the shipped defaults become.
    WriteSettingTo(user_file_, "RXGOPT", "MDB", "7");
    testing::WriteFile(shipped_, "[RXGOPT]\r\nMDB=1\r\n");
    // A second call finds the user file already there and does not copy the changed defaults over
    // it.
    EXPECT_EQ(DefaultSettingsPathFor(bin_), user_file_);
    EXPECT_EQ(ReadSettingFrom(user_file_, "RXGOPT", "MDB", ""), "7");
}

TEST_F(SettingsOfAProgram, ChoosingTheFileFollowsConfigFirst) {
    ShipDefaults();
    const fs::path named = scratch_.path() / "named.DLL";
    // An explicit path is used as it is, whatever its name, and no copy of the defaults is made.
    ChooseSettingsFile(named);
    EXPECT_EQ(SettingsPath(), named);
    EXPECT_FALSE(fs::exists(user_file_)) << "--config makes no copy of the defaults";
    // The test program runs where it was built: beside it.
    ChooseSettingsFile(std::nullopt);
    EXPECT_EQ(SettingsPath(), ExecutableFolder() / kSettingsFileName);
}

TEST_F(SettingsOfAProgram, AConfigFolderThatCannotBeMadeIsReported) {
    ShipDefaults();
    // A plain file where the qelvaro config folder belongs stops the folder from being made, and
    // the error must name that path.
    testing::WriteFile(config_home_ / "qelvaro", "a file where the folder belongs");
    try {
        DefaultSettingsPathFor(bin_);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find((config_home_ / "qelvaro").string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace qelvaro
