// End to end: a small program checks a node on loopback at its start, and a newer signed build
// of it is downloaded, verified, put in its place and started with the same arguments, as its
// output shows. Every way that must not upgrade is run the same way and changes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "installation.h"
#include "test_support.h"
#include "upgrade/node/node_command.h"
#include "upgrade/signature.h"
#include "upgrade/upgrade_settings.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::CountLinesStarting;
using testing::Installation;
using testing::Lines;
using testing::RandomText;
using testing::ReadFile;
using testing::RunChild;
using testing::ScratchFolder;
using testing::TestNode;
using testing::WriteFile;

// The two versions differ only in the last part, 9 against 28. As numbers kNew is newer. As text
// kOld sorts higher, because '9' > '2'. So OlderSignedBuild, which runs kNew and is offered kOld,
// only stays put if versions are compared part by part as numbers.
constexpr const char* kOld = "2018.0.4.9";
constexpr const char* kNew = "2018.0.4.28";  // newer by number, though smaller as a text

// Builds the one line that every ARGS line must equal. Each argument is bracketed, so an argument
// split at its blanks or merged with a neighbour shows up as a mismatch, both in the first run and
// in the restarted one.
std::string ExpectedArgs(const Installation& installation, int port) {
    return "ARGS [--config] [" + installation.settings.string() + "] [--node] [127.0.0.1:" + std::to_string(port) +
           "] [an argument with blanks] [--last]";
}

// Good and the others serve the newer build; OlderBuild serves the older one, signed as well.
enum class Served { Good, ChangedSignature, OtherKey, Truncated, OlderBuild };
// Right uses the node's real credentials. Each Wrong value spoils one setting. NodeDown stops the
// node after the settings are written, so only reachability differs.
enum class Client { Right, WrongPassword, WrongTransferKey, WrongNodeKey, NodeDown };

// One scenario per row. With downloads set, one WINDOW line and one PROGRESS line are expected.
// With restarts set, the executable must be replaced and a second start must show in the output.
struct Case {
    const char* name;
    const char* running_build;
    std::string listed_version;
    Served served;
    Client client;
    bool downloads;
    bool restarts;
    int modules_reported;  // by the first run
};

// gtest prints a parameter through this overload, so a failure names the case instead of dumping
// the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

// Each case serves a module list, a build and its signature from a fresh node. It runs the
// installed program once against that node, then compares the output, the executable on disk and
// the application folder with the row's expectations.
TEST_P(EndToEnd, UpgradesOnlyToAVerifiedNewerBuild) {
    const Case& c = GetParam();
    const PublisherKeyTexts publisher = GeneratePublisherKeys();
    const std::string new_build = ReadFile(QELVARO_PROBE_NEW);
    // Everything served below derives from `published`, the old probe's bytes for OlderBuild and
    // the new probe's for the rest. The signature is always made over the whole of it.
    const std::string published = c.served == Served::OlderBuild ? ReadFile(QELVARO_PROBE_OLD) : new_build;

    TestNode node;
    // Only the EXE entry's listed version varies by case. EqualVersion and OlderVersionListed
    // still serve the new build's bytes, so those cases turn on the listed text alone.
    WriteFile(node.served() / "upgradefiles" / "modulelist.txt",
              "# release\nDLL|upgradefiles\\helper.dll|9.9.9.9\nEXE|Builds\\QELVARO-PROBE|" + c.listed_version + "\n");
    const fs::path served_build = node.served() / "Builds" / "QELVARO-PROBE";
    // Truncated serves all but the last 4096 bytes. The signature below still covers the full
    // bytes, so it no longer matches the file.
    WriteFile(served_build, c.served == Served::Truncated ? published.substr(0, published.size() - 4096) : published);
    // OtherKey signs with a fresh pair whose public key the installation never receives, since
    // PUBLISHERKEY stays publisher.public_key.
    std::string signature = SignBytes(published, c.served == Served::OtherKey ? GeneratePublisherKeys().secret_key
                                                                              : publisher.secret_key);
    // The first character always changes: 'a' becomes 'b' and anything else becomes 'a'.
    if (c.served == Served::ChangedSignature) signature[0] = signature[0] == 'a' ? 'b' : 'a';
    WriteFile(served_build.string() + ".sig", signature + "\n");
    node.Start();
    const int port = node.server->addressing_port();

    Installation installation(c.running_build);
    // Kept to prove two things: a case without restart leaves the file byte for byte, and a
    // restart moves exactly these bytes to qelvaro-probe.previous.
    const std::string running_bytes = ReadFile(installation.executable);
    installation.Set("USERID", node.user);
    // The three Wrong settings fail in different ways. The password gets one extra character, the
    // transfer key is 24 random characters, and the node key is a public key from an unrelated
    // pair. Each such case expects zero MODULE lines.
    installation.Set("PASSWORD", c.client == Client::WrongPassword ? node.password + "x" : node.password);
    installation.Set("TRANSFERKEY", c.client == Client::WrongTransferKey ? RandomText(24) : node.transfer_key);
    installation.Set("NODEKEY",
                     c.client == Client::WrongNodeKey ? GeneratePublisherKeys().public_key : node.node_keys.public_key);
    installation.Set("PUBLISHERKEY", publisher.public_key);
    installation.Set("MODULELIST", "upgradefiles\\modulelist.txt");
    // Stopped only after the settings took the node's credentials and the port was read, so the
    // run targets a port where nothing answers.
    if (c.client == Client::NodeDown) node.Stop();

    const testing::ChildRun run = installation.Run(port);
    // Output and error text go with each failure, so a broken run shows what the program printed.
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // The plain probe embeds no version, so its first line must read "VERSION none". For the
    // others the expected text is read from the build file itself.
    const std::string running_version =
        std::string(c.running_build) == QELVARO_PROBE_PLAIN ? "none" : EmbeddedVersionText(c.running_build);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "VERSION " + running_version);
    // Each start prints one VERSION line and one ARGS line. Equal counts, together with the loop
    // below, mean every start, including a restarted one, got the same arguments.
    EXPECT_EQ(CountLinesStarting(run.out, "ARGS"), CountLinesStarting(run.out, "VERSION"));
    for (const auto& line : lines) {
        if (line.starts_with("ARGS")) {
            EXPECT_EQ(line, ExpectedArgs(installation, port));
        }
    }
    // Nothing secret in what the program says.
    EXPECT_EQ(run.out.find(node.password), std::string::npos);
    EXPECT_EQ(run.out.find(node.transfer_key), std::string::npos);
    EXPECT_EQ(run.err.find(node.password), std::string::npos);

    if (c.restarts) {
        // The old build checked, downloaded and asked to restart; the new one started with the same
        // arguments, found itself current and ended normally.
        ASSERT_EQ(CountLinesStarting(run.out, "VERSION"), 2) << run.out << run.err;
        // Both are iterators into lines, so EXPECT_LT checks that RESTARTING came before the new
        // build's VERSION line.
        const auto restarting = std::find(lines.begin(), lines.end(), "RESTARTING");
        const auto second = std::find(lines.begin(), lines.end(), std::string("VERSION ") + kNew);
        ASSERT_NE(restarting, lines.end()) << run.out;
        ASSERT_NE(second, lines.end()) << run.out;
        EXPECT_LT(restarting, second);
        EXPECT_EQ(lines.back(), "DONE");
        EXPECT_EQ(ReadFile(installation.executable), new_build);
        EXPECT_EQ(EmbeddedVersionText(installation.executable), kNew);
        // Masking with perms::all compares only permission bits. The replacement must be 0755.
        EXPECT_EQ(fs::status(installation.executable).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
        // The build's size is rounded up to 64 KiB blocks. A 200000-byte build gives (200000 +
        // 65535) / 65536 = 4, so exactly one line must start with "PROGRESS 4 4", where the final
        // position equals the maximum.
        const std::string blocks = std::to_string((new_build.size() + 65535) / 65536);
        EXPECT_EQ(CountLinesStarting(run.out, "PROGRESS " + blocks + " " + blocks), 1) << run.out;
        // The restarted build checks again and adds two MODULE lines to those of the first run.
        EXPECT_EQ(CountLinesStarting(run.out, "MODULE"), c.modules_reported + 2) << run.out;
    } else {
        EXPECT_EQ(CountLinesStarting(run.out, "VERSION"), 1) << run.out << run.err;
        EXPECT_EQ(lines.back(), "DONE") << run.out;
        // This also holds for ChangedSignature, SignedByAnotherKey and TruncatedFile, which
        // download but must never replace the running file.
        EXPECT_EQ(ReadFile(installation.executable), running_bytes);
        EXPECT_EQ(CountLinesStarting(run.out, "MODULE"), c.modules_reported) << run.out;
    }
    // The progress window appears once for each download and closes when it ends.
    EXPECT_EQ(CountLinesStarting(run.out, "WINDOW"), c.downloads ? 1 : 0) << run.out;
    EXPECT_EQ(CountLinesStarting(run.out, "PROGRESS"), c.downloads ? 1 : 0) << run.out;
    // A downloaded file is either in place or deleted; nothing stays in the temporary folder.
    EXPECT_TRUE(installation.TempFolderEmpty());
    // Counts only the top level of the application folder. Subfolders count as one entry each.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(installation.app)) {
        static_cast<void>(entry);
        ++entries;
    }
    // A restart adds exactly one entry, the previous build, whose bytes are checked next.
    EXPECT_EQ(entries, c.restarts ? 3 : 2) << "the program, its settings and the build it replaced, no leftover copy";
    if (c.restarts) {
        EXPECT_EQ(ReadFile(installation.app / "qelvaro-probe.previous"), running_bytes);
    }
}

// The lambda names each instance after Case::name. gtest requires those names to be unique and
// made of letters, digits and underscores, as all of these are.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, EndToEnd,
    ::testing::Values(
        Case{"NewerSignedBuild", QELVARO_PROBE_OLD, kNew, Served::Good, Client::Right, true, true, 2},
        Case{"RunningBuildWithoutVersion", QELVARO_PROBE_PLAIN, kNew, Served::Good, Client::Right, true, true, 2},
        Case{"EqualVersion", QELVARO_PROBE_NEW, kNew, Served::Good, Client::Right, false, false, 2},
        Case{"OlderVersionListed", QELVARO_PROBE_OLD, "2018.0.4.1", Served::Good, Client::Right, false, false, 2},
        // An older signed build whose version is greater as a text: never put back in place.
        Case{"OlderSignedBuild", QELVARO_PROBE_NEW, kOld, Served::OlderBuild, Client::Right, false, false, 2},
        Case{"ChangedSignature", QELVARO_PROBE_OLD, kNew, Served::ChangedSignature, Client::Right, true, false, 2},
        Case{"SignedByAnotherKey", QELVARO_PROBE_OLD, kNew, Served::OtherKey, Client::Right, true, false, 2},
        Case{"TruncatedFile", QELVARO_PROBE_OLD, kNew, Served::Truncated, Client::Right, true, false, 2},
        Case{"WrongPassword", QELVARO_PROBE_OLD, kNew, Served::Good, Client::WrongPassword, false, false, 0},
        Case{"WrongTransferKey", QELVARO_PROBE_OLD, kNew, Served::Good, Client::WrongTransferKey, false, false, 0},
        Case{"WrongNodeKey", QELVARO_PROBE_OLD, kNew, Served::Good, Client::WrongNodeKey, false, false, 0},
        Case{"NodeUnreachable", QELVARO_PROBE_OLD, kNew, Served::Good, Client::NodeDown, false, false, 0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The same upgrade with everything made by the qelvaro-node program: keys, user, the published
// build, the node and its key.
TEST(NodeProgram, PublishesAnUpgradeThatTheProgramInstalls) {
    // Holds every file the node program makes or reads, so nothing touches the real keys or users.
    ScratchFolder root;
    const fs::path keys = root.path() / "keys";
    const fs::path served = root.path() / "served";
    fs::create_directories(keys);
    fs::create_directories(served);
    const std::string node_program = QELVARO_NODE_PROGRAM;
    // Prepends the node program to the arguments and gives the child 60 seconds. It passes
    // `input`, by default /dev/null, to RunChild, expects exit code 0, and returns the run so its
    // output can be inspected.
    const auto tool = [&](std::vector<std::string> arguments, const fs::path& input = "/dev/null") {
        arguments.insert(arguments.begin(), node_program);
        const testing::ChildRun run = RunChild(arguments, {}, std::chrono::seconds(60), input);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run;
    };
    const testing::ChildRun keygen = tool({"keygen", "--out", keys.string()});
    tool({"transferkey", "--out", (keys / "transfer.key").string()});
    const std::string password = RandomText(14);
    // The password reaches adduser only through this input file, never as a command-line argument.
    WriteFile(root.path() / "typed.txt", password + "\n");
    tool({"adduser", "admin", "--users", (root.path() / "users.txt").string()}, root.path() / "typed.txt");
    const fs::path build = root.path() / "build" / "qelvaro-probe";
    WriteFile(build, ReadFile(QELVARO_PROBE_NEW));
    tool({"publish", build.string(), "--version", kNew, "--key", (keys / "publisher.key").string(), "--folder",
          served.string()});

    // Neither the publisher's secret key nor the plain password may show in keygen's output or the
    // users file.
    const std::string secret = node::ReadKeyFile(keys / "publisher.key");
    EXPECT_EQ(keygen.out.find(secret), std::string::npos);
    EXPECT_EQ(ReadFile(root.path() / "users.txt").find(password), std::string::npos);

    const fs::path node_key = root.path() / "node.key";
    // Port 0 lets the system choose free ports. The lines read next must arrive in this order:
    // NODEKEY, then LISTEN, then READY.
    testing::RunningChild node({node_program, "serve", "--folder", served.string(), "--users",
                                (root.path() / "users.txt").string(), "--transfer-key-file",
                                (keys / "transfer.key").string(), "--node-key", node_key.string(), "--address",
                                "127.0.0.1", "--addressing-port", "0", "--task-port", "0", "--message-port", "0"});
    const std::string key_line = node.ReadLine();
    const std::string listen = node.ReadLine();
    const std::string ready = node.ReadLine();
    int addressing = 0, task = 0, message = 0;
    // sscanf returns the number of fields converted, so 3 means all three ports were parsed.
    ASSERT_EQ(std::sscanf(ready.c_str(), "READY addressing=%d task=%d message=%d", &addressing, &task, &message), 3)
        << ready;
    EXPECT_EQ(listen, "LISTEN addressing=127.0.0.1:" + std::to_string(addressing) + " task=127.0.0.1:" +
                          std::to_string(task) + " message=127.0.0.1:" + std::to_string(message));
    // serve made the node's key on its first start; pubkey prints the same public key.
    EXPECT_EQ(fs::status(node_key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(key_line.starts_with("NODEKEY=")) << key_line;
    // The pubkey command must print exactly the line that serve printed, so both agree on the key.
    EXPECT_EQ(tool({"pubkey", "--node-key", node_key.string()}).out, key_line + "\n");

    Installation installation(QELVARO_PROBE_OLD);
    installation.Set("USERID", "admin");
    installation.Set("PASSWORD", password);
    installation.Set("TRANSFERKEY", node::ReadKeyFile(keys / "transfer.key"));
    installation.Set("PUBLISHERKEY", node::ReadKeyFile(keys / "publisher.pub"));
    // Takes the key text after "NODEKEY=".
    installation.Set("NODEKEY", key_line.substr(std::string("NODEKEY=").size()));
    const testing::ChildRun run = installation.Run(addressing);
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0);
    // Keeps only the VERSION lines. Exactly kOld then kNew means one start of the old build and
    // one restart into the new one.
    const std::vector<std::string> versions = [&] {
        std::vector<std::string> v;
        for (const auto& line : Lines(run.out)) {
            if (line.starts_with("VERSION")) v.push_back(line);
        }
        return v;
    }();
    EXPECT_EQ(versions, (std::vector<std::string>{std::string("VERSION ") + kOld, std::string("VERSION ") + kNew}))
        << run.out << run.err;
    EXPECT_EQ(EmbeddedVersionText(installation.executable), kNew);
    EXPECT_TRUE(installation.TempFolderEmpty());
}

}  // namespace
}  // namespace qelvaro::upgrade
