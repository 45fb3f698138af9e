// The window program upgrades itself end to end: started offscreen against an update node on
// loopback that offers a newer signed build under the window's own file name, it downloads and
// verifies that build, ends through its normal shutdown, puts the build in its place (keeping
// itself as .previous) and starts it with its own arguments.
#include <gtest/gtest.h>

#include "../upgrade/installation.h"
#include "../upgrade/test_support.h"
#include "upgrade/restart.h"
#include "upgrade/signature.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::Lines;
using testing::RandomText;
using testing::ReadFile;
using testing::TestNode;
using testing::WriteFile;

TEST(GuiWindowUpgrade, TheWindowInstallsANewerSignedBuildAndStartsIt) {
    const PublisherKeyTexts publisher = GeneratePublisherKeys();
    const std::string successor = ReadFile(QELVARO_PROBE_SUCCESSOR);
    const std::string successor_version = EmbeddedVersionText(QELVARO_PROBE_SUCCESSOR);
    // A name of its own: the single-instance check goes by the file name.
    const std::string name = "qelvaro-upgrade-" + RandomText(8);

    TestNode node;
    WriteFile(node.served() / "upgradefiles" / "modulelist.txt",
              "EXE|upgradefiles\\" + name + "|" + successor_version + "\n");
    WriteFile(node.served() / "upgradefiles" / name, successor);
    WriteFile(node.served() / "upgradefiles" / (name + ".sig"), SignBytes(successor, publisher.secret_key) + "\n");
    node.Start();

    Installation installation(QELVARO_GUI_PROGRAM, name);
    const std::string window_bytes = ReadFile(installation.executable);
    installation.Set("NODE", "127.0.0.1");
    installation.Set("ADDRPORT", std::to_string(node.server->addressing_port()));
    installation.Set("TASKPORT", "0");
    installation.Set("MSGPORT", "0");
    installation.Set("USERID", node.user);
    installation.Set("PASSWORD", node.password);
    installation.Set("TRANSFERKEY", node.transfer_key);
    installation.Set("NODEKEY", node.node_keys.public_key);
    installation.Set("PUBLISHERKEY", publisher.public_key);

    std::vector<std::string> environment = installation.Environment();
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    const fs::path runtime = installation.root.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    const testing::ChildRun run = testing::RunChild({installation.executable.string(), "--config",
                                                     installation.settings.string()},
                                                    environment, std::chrono::seconds(120));
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // What runs in the end is the new build, started with the window's arguments; it found itself
    // current and ended.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[0], "VERSION " + successor_version);
    EXPECT_EQ(lines[1], "ARGS [--config] [" + installation.settings.string() + "]");
    EXPECT_EQ(lines.back(), "DONE") << run.out;
    EXPECT_EQ(ReadFile(installation.executable), successor);
    EXPECT_EQ(ReadFile(PreviousBuildPath(installation.executable)), window_bytes);
    EXPECT_TRUE(installation.TempFolderEmpty()) << [&] {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(installation.temp)) names += entry.path().string() + "\n";
        return names;
    }();
    EXPECT_NE(installation.Log().find("已安装新版本 " + successor_version), std::string::npos) << installation.Log();
}

}  // namespace
}  // namespace qelvaro::upgrade
