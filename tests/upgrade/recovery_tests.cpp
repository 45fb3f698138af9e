// End to end, the ways an upgrade must fail safely: a program folder that takes no new file is
// found out before anything is downloaded, and a new build that does not come up is replaced by
// the build it replaced, which then leaves that version alone. Each failure is shown in the status
// line and written to the upgrade's log.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installation.h"
#include "test_support.h"
#include "upgrade/restart.h"
#include "upgrade/signature.h"
#include "upgrade/upgrade_settings.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::CountLinesStarting;
using testing::Installation;
using testing::ReadFile;
using testing::TestNode;
using testing::WaitUntil;
using testing::WriteFile;

constexpr const char* kOffered = "2018.0.4.28";

// A node that offers `build` as a signed newer qelvaro-probe, and an installation of the older
// probe pointed at it.
struct Scene {
    PublisherKeyTexts publisher = GeneratePublisherKeys();
    TestNode node;
    Installation installation{QELVARO_PROBE_OLD};
    std::string running_bytes = ReadFile(installation.executable);

    explicit Scene(const std::string& build) {
        WriteFile(node.served() / "upgradefiles" / "modulelist.txt", std::string("EXE|qelvaro-probe|") + kOffered + "\n");
        WriteFile(node.served() / "qelvaro-probe", build);
        WriteFile(node.served() / "qelvaro-probe.sig", SignBytes(build, publisher.secret_key) + "\n");
        node.Start();
        installation.Set("USERID", node.user);
        installation.Set("PASSWORD", node.password);
        installation.Set("TRANSFERKEY", node.transfer_key);
        installation.Set("NODEKEY", node.node_keys.public_key);
        installation.Set("PUBLISHERKEY", publisher.public_key);
    }
    testing::ChildRun Run() { return installation.Run(node.server->addressing_port()); }
};

// Makes a folder take no new file, for root too (the immutable flag), as long as it lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (::geteuid() == 0) SetImmutable(true);
    }
    ~ReadOnlyFolder() {
        if (immutable_) SetImmutable(false);
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // True when a new file really cannot be made there.
    bool Holds() const {
        const fs::path probe = folder_ / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    void SetImmutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
        }
        ::close(fd);
    }

    fs::path folder_;
    bool immutable_ = false;
};

TEST(UpgradeRecovery, AFolderThatTakesNoNewFileIsFoundOutBeforeDownloading) {
    Scene scene(ReadFile(QELVARO_PROBE_NEW));
    ReadOnlyFolder read_only(scene.installation.app);
    if (!read_only.Holds()) GTEST_SKIP() << "no way to make a folder read-only here";

    const testing::ChildRun run = scene.Run();
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(CountLinesStarting(run.out, "WINDOW"), 0) << "nothing downloaded\n" << run.out;
    const std::string shown = "STATUS 升级失败：程序所在文件夹不可写入：" + scene.installation.app.string();
    EXPECT_EQ(CountLinesStarting(run.out, shown), 1) << run.out;
    EXPECT_EQ(testing::Lines(run.out).back(), "DONE");
    EXPECT_EQ(ReadFile(scene.installation.executable), scene.running_bytes);
    EXPECT_NE(scene.installation.Log().find("升级失败：程序所在文件夹不可写入"), std::string::npos);
    EXPECT_TRUE(scene.installation.TempFolderEmpty());
}

// A program the package manager installed (<prefix>/bin beside <prefix>/share/qelvaro with the
// shipped settings) is left to it, even where its folder would take a new file (root's /usr/bin).
TEST(UpgradeRecovery, APackageInstalledProgramIsLeftToThePackageManager) {
    testing::ScratchFolder root;
    const fs::path executable = root.path() / "usr" / "bin" / "qelvaro";
    WriteFile(executable, "a build");
    EXPECT_EQ(ReplacementRefused(executable), std::nullopt) << "a folder of its own takes a new file";
    WriteFile(root.path() / "usr" / "share" / "qelvaro" / kSettingsFileName, "[HOSTS]\r\n");
    EXPECT_EQ(ReplacementRefused(executable), "已通过软件包安装，请用软件包管理器升级");
}

// A signed file that carries the offered version but is no build that comes up.
struct Broken {
    const char* name;
    std::string bytes;
};

void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class UpgradeRecoveryOfABrokenBuild : public ::testing::TestWithParam<Broken> {};

TEST_P(UpgradeRecoveryOfABrokenBuild, ThePreviousBuildIsPutBackStartedAndTheVersionLeftAlone) {
    Scene scene(GetParam().bytes);
    const fs::path downloads = scene.installation.cache_home / "qelvaro";
    fs::create_directories(downloads);
    WriteFile(downloads / "qelvaro-probe.download-left1", "what a killed attempt left");

    const testing::ChildRun run = scene.Run();
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(CountLinesStarting(run.out, "RESTARTING"), 1) << run.out << run.err;
    EXPECT_FALSE(fs::exists(downloads / "qelvaro-probe.download-left1")) << "leftovers go before a download";

    // The watcher puts the previous build back and starts it; that start reports the failure and
    // checks again, leaving the broken version alone.
    const auto log = [&] { return scene.installation.Log(); };
    ASSERT_TRUE(WaitUntil([&] { return log().find(std::string("跳过新版本 ") + kOffered) != std::string::npos; },
                          std::chrono::seconds(60)))
        << log();
    EXPECT_NE(log().find(std::string("升级失败：新版本 ") + kOffered + " 未能启动，已恢复原程序"), std::string::npos)
        << log();
    EXPECT_EQ(ReadFile(scene.installation.executable), scene.running_bytes);
    EXPECT_FALSE(fs::exists(PreviousBuildPath(scene.installation.executable)));
    EXPECT_EQ(ReadFile(downloads / "qelvaro-probe.refused"), std::string(kOffered) + "\n");
    EXPECT_TRUE(scene.installation.TempFolderEmpty());
}

std::string WithVersion(std::string bytes) {
    bytes += std::string("\n" QELVARO_FILE_VERSION_TAG) + kOffered;
    bytes.push_back('\0');
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeRecoveryOfABrokenBuild,
    ::testing::Values(Broken{"EndsAtOnce", WithVersion("#!/bin/sh\nexit 3\n")},
                      Broken{"CannotBeStarted", WithVersion(std::string("\x7f" "ELF garbage", 12))}),
    [](const ::testing::TestParamInfo<Broken>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qelvaro::upgrade
