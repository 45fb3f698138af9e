// The update node's folder, user list, command line and its refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "core/error.h"
#include "test_support.h"
#include "upgrade/node/login_throttle.h"
#include "upgrade/node/node_command.h"
#include "upgrade/node/served_folder.h"
#include "upgrade/node/user_list.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"

namespace qelvaro::node {
namespace {

namespace fs = std::filesystem;
using upgrade::testing::RandomText;
using upgrade::testing::ReadFile;
using upgrade::testing::ScratchFolder;
using upgrade::testing::WriteFile;

// The bytes of an open file, from its start.
std::string ReadAll(const FileDescriptor& file) {
    std::string bytes;
    char buffer[4096];
    // pread reads at an explicit offset and leaves the descriptor's own position alone, so the
    // bytes always come from the start whatever was read before. A count of zero (end of file) or
    // below zero (error) ends the loop and returns what was gathered so far.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd(), buffer, sizeof buffer, at);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Builds a served folder with two regular files, then adds every kind of entry that must not be
// served: links leading out, links staying inside, and a FIFO. Both ways of opening beneath the
// folder must open only regular files named by an exact relative path.
TEST(ServedFolder, OnlyRegularFilesBeneathTheFolderAreOpenedAndNoLinkIsFollowed) {
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "served";
    WriteFile(root / "upgradefiles" / "modulelist.txt", "list");
    WriteFile(root / "Builds" / "QELVARO", "exe");
    WriteFile(scratch.path() / "users.txt", "secret hashes");
    // "escape" points at the user list outside the folder, and "up" is a folder link to the
    // folder's parent. "inside-link" and "inside-folder-link" point at the served build itself, so
    // refusing them shows that links are refused as such, not only for where they lead.
    fs::create_symlink(scratch.path() / "users.txt", root / "escape");
    fs::create_directory_symlink(scratch.path(), root / "up");
    fs::create_symlink(root / "Builds" / "QELVARO", root / "inside-link");
    fs::create_directory_symlink(root / "Builds", root / "inside-folder-link");
    // A FIFO is an entry that is neither a regular file nor a folder, and the refused list names
    // it.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const FileDescriptor folder = OpenServedFolder(root);
    ASSERT_TRUE(folder.valid());
    // Only a folder is accepted as the served root; a regular file gives an invalid descriptor.
    EXPECT_FALSE(OpenServedFolder(root / "Builds" / "QELVARO").valid());

    // Both backslash and slash separate parts, so the two spellings of the list reach the same
    // file.
    const std::vector<std::pair<std::string, std::string>> served = {
        {"upgradefiles\\modulelist.txt", "list"},
        {"upgradefiles/modulelist.txt", "list"},
        {"Builds\\QELVARO", "exe"},
    };
    // Each entry breaks one rule: an empty name, a parent part with either separator, an absolute
    // path in either form, a way through a link, a non-regular entry, an empty or dot part, a case
    // change, a control character, or an overlong name. The NUL case is 16 characters: 14 for
    // "Builds/QELVARO", then the NUL and "x", so a check that stopped at the NUL would see a valid
    // name.
    const std::vector<std::string> refused = {
        "",
        "../users.txt",
        "..\\users.txt",
        "upgradefiles/../../users.txt",
        "/etc/passwd",
        "\\etc\\passwd",
        scratch.path().string() + "/users.txt",
        "escape",
        "up/users.txt",
        "inside-link",  // links are never followed, not even to a file of the folder
        "inside-folder-link/QELVARO",
        "fifo",
        "Builds",
        "Builds/",
        "Builds//QELVARO",
        "./Builds/QELVARO",
        "builds/qelvaro",  // names on the node keep their case
        std::string("Builds/QELVARO\0x", 16),
        "Builds/QEL\nVARO",
        "absent.txt",
        std::string(2000, 'a'),
    };
    // The same two tables run against both ways, so openat2 and the part-by-part walk must give
    // identical answers for every name.
    for (const BeneathOpen way : {BeneathOpen::Openat2, BeneathOpen::PartByPart}) {
        const auto how = way == BeneathOpen::Openat2 ? " (openat2)" : " (part by part)";
        for (const auto& [name, content] : served) {
            // Names are resolved relative to the folder's open descriptor, not to a path string.
            const FileDescriptor file = OpenServedFile(folder.fd(), name, way);
            ASSERT_TRUE(file.valid()) << name << how;
            EXPECT_EQ(ReadAll(file), content) << name << how;
        }
        for (const auto& name : refused) EXPECT_FALSE(OpenServedFile(folder.fd(), name, way).valid()) << name << how;
    }
}

TEST(UserList, KeepsOnlyArgon2idHashesAndChecksPasswords) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "users.txt";
    const std::string admin_password = RandomText(12);
    const std::string reader_password = RandomText(12);
    SetUserPassword(file, "admin", admin_password);
    SetUserPassword(file, "reader", reader_password);
    // An empty password is stored like any other; the cases below accept it only for the empty
    // string, not for a blank.
    SetUserPassword(file, "nobody", "");

    const std::string content = ReadFile(file);
    EXPECT_EQ(content.find(admin_password), std::string::npos);
    EXPECT_EQ(content.find(reader_password), std::string::npos);
    // After three calls there is exactly one admin line, and it carries an argon2id hash rather
    // than the password.
    EXPECT_EQ(upgrade::testing::CountLinesStarting(content, "admin:$argon2id$"), 1);
    // Masking with every group and others bit must leave nothing, so only the owner may read the
    // list.
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    const UserList users = UserList::Load(file);
    struct Case {
        std::string user, password;
        bool accepted;
    };
    // User ids compare case-sensitively ("ADMIN" fails), an unknown id fails, and one user's
    // password never opens another's account.
    const Case cases[] = {
        {"admin", admin_password, true},     {"reader", reader_password, true}, {"nobody", "", true},
        {"admin", reader_password, false},   {"admin", "", false},              {"ADMIN", admin_password, false},
        {"stranger", admin_password, false}, {"nobody", " ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(users.Verify(c.user, c.password), c.accepted) << c.user;

    // A new password replaces the old one; the other users stay.
    const std::string changed = RandomText(12);
    SetUserPassword(file, "admin", changed);
    const UserList after = UserList::Load(file);
    // Still three entries: setting admin's password again replaced its line instead of adding a
    // second one.
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(after.Verify("admin", changed));
    EXPECT_FALSE(after.Verify("admin", admin_password));
    EXPECT_TRUE(after.Verify("reader", reader_password));
}

// Refused files: a password without a hash, a line with no colon, and a hash with an empty user
// id. A missing file also throws instead of loading as an empty list.
TEST(UserList, MalformedFilesAndUserIdsAreRefused) {
    ScratchFolder scratch;
    for (const std::string& content : {std::string("admin:plaintext\n"), std::string("admin\n"),
                                       std::string(":$argon2id$v=19$m=65536,t=2,p=1$x$y\n")}) {
        WriteFile(scratch.path() / "users.txt", content);
        EXPECT_THROW(UserList::Load(scratch.path() / "users.txt"), Error) << content;
    }
    EXPECT_THROW(UserList::Load(scratch.path() / "absent.txt"), Error);
    // The empty id, ids holding a colon or a blank, and a 65-character id are all refused.
    for (const std::string& user : {std::string(), std::string("a:b"), std::string("a b"), std::string(65, 'u')}) {
        EXPECT_FALSE(IsValidUserId(user)) << user;
        // SetUserPassword applies the same id rule, so a bad id never reaches a file.
        EXPECT_THROW(SetUserPassword(scratch.path() / "u2.txt", user, "pw"), Error) << user;
    }
}

TEST(LoginThrottle, WaitsDoubleAfterTheFreeFailuresPerUserAndPerAddressUntilASuccess) {
    using std::chrono::milliseconds;
    // A hand-driven clock: policy.now reads this variable by reference, so adding to it moves the
    // throttle's time without sleeping.
    LoginThrottle::Clock::time_point now{};
    LoginThrottle::Policy policy;
    policy.free_failures = 3;
    policy.first_wait = milliseconds(1000);
    policy.longest_wait = milliseconds(4000);
    policy.forget_after = milliseconds(60000);
    policy.now = [&now] { return now; };
    LoginThrottle throttle(policy);

    struct Step {
        long long advance_ms;
        const char* user;
        const char* address;
        long long wait_ms;  // what Admit answers
        bool succeeds = false;
    };
    const Step steps[] = {
        // Three free failures, each counted as it is admitted, then the waits double up to the longest.
        {0, "admin", "10.0.0.1", 0}, {0, "admin", "10.0.0.1", 0}, {0, "admin", "10.0.0.1", 0},
        {0, "admin", "10.0.0.1", 1000},
        {400, "admin", "10.0.0.1", 600},  // a refused attempt is not counted
        {600, "admin", "10.0.0.1", 0},
        {0, "admin", "10.0.0.1", 2000},
        {2000, "admin", "10.0.0.1", 0},
        {0, "admin", "10.0.0.1", 4000},
        {4000, "admin", "10.0.0.1", 0},
        {0, "admin", "10.0.0.1", 4000},  // the longest wait
        // The user id waits from any address, the address for any user id (listed or not).
        {0, "admin", "10.0.0.2", 4000},
        {0, "ghost", "10.0.0.1", 4000},
        {0, "ghost", "10.0.0.2", 0},
        // A success clears its user id and its address.
        {4000, "admin", "10.0.0.1", 0, true},
        {0, "admin", "10.0.0.1", 0},
        {0, "reader", "10.0.0.1", 0},
        // Failures are forgotten after a quiet while.
        {0, "ghost", "10.0.0.3", 0}, {0, "ghost", "10.0.0.4", 0}, {0, "ghost", "10.0.0.5", 1000},
        {60001, "ghost", "10.0.0.5", 0},
    };
    int number = 0;
    for (const Step& step : steps) {
        ++number;
        // The clock moves before Admit, so advance_ms is the time since the previous step.
        now += milliseconds(step.advance_ms);
        EXPECT_EQ(throttle.Admit(step.user, step.address).count(), step.wait_ms)
            << "step " << number << ": " << step.user << " from " << step.address;
        // Success is reported only after that step's Admit, in the same order a real login would
        // use.
        if (step.succeeds) throttle.Succeeded(step.user, step.address);
    }
}

TEST(NodeServer, RefusesUnsafeSetUps) {
    ScratchFolder scratch;
    const fs::path served = scratch.path() / "served";
    fs::create_directories(served);
    // One list outside the folder serves the valid cases. The copy inside exists so that the first
    // case fails only because of where it is, not because it is missing.
    SetUserPassword(scratch.path() / "users.txt", "admin", "pw");
    SetUserPassword(served / "users.txt", "admin", "pw");
    const std::string key = RandomText(24);
    const std::string node_key = upgrade::GeneratePublisherKeys().secret_key;

    struct Case {
        const char* name;
        fs::path folder, users;
        std::string key, node_key;
    };
    // Each case changes one thing from a valid set-up. The transfer key is 19 characters against
    // the 24 accepted elsewhere, and the node key keeps only its first 64 characters.
    const Case cases[] = {
        {"user list inside the folder", served, served / "users.txt", key, node_key},
        {"missing folder", scratch.path() / "absent", scratch.path() / "users.txt", key, node_key},
        {"missing user list", served, scratch.path() / "absent.txt", key, node_key},
        {"short transfer key", served, scratch.path() / "users.txt", RandomText(19), node_key},
        {"no node key", served, scratch.path() / "users.txt", key, ""},
        {"node key cut short", served, scratch.path() / "users.txt", key, node_key.substr(0, 64)},
    };
    for (const auto& c : cases) {
        NodeOptions options;
        options.folder = c.folder;
        options.users_file = c.users;
        EXPECT_THROW(NodeServer(options, c.key, c.node_key), Error) << c.name;
    }
}

// A file of the folder swapped for a link to a file outside it, over and over, while the node
// serves it: an answer carries the file or a refusal, never the outside file's bytes.
TEST(NodeServer, ALinkSwappedInWhileServingNeverLeadsOutOfTheFolder) {
    ScratchFolder scratch;
    const fs::path served = scratch.path() / "served";
    const fs::path staging = scratch.path() / "staging";
    const fs::path outside = scratch.path() / "outside.txt";
    WriteFile(served / "upgradefiles" / "f", "inside");
    // staging sits in the same scratch folder as served, so rename can move its entries over the
    // served file in one step (rename fails across filesystems).
    WriteFile(staging / "keep", "inside");
    WriteFile(outside, "OUTSIDE THE FOLDER");
    SetUserPassword(scratch.path() / "users.txt", "admin", "pw");
    NodeOptions options;
    options.folder = served;
    options.users_file = scratch.path() / "users.txt";
    NodeServer node(options, RandomText(24), upgrade::GeneratePublisherKeys().secret_key);
    // The session token goes into every ReadBlock request below.
    const std::string token = node.BeginSession("admin");

    std::atomic<bool> stop{false};
    // Alternately renames a fresh link to the outside file, then a hard link to "keep", over the
    // served file. The file is replaced atomically each time and never missing, so each open meets
    // either the link or the regular file.
    std::thread swapper([&] {
        const fs::path target = served / "upgradefiles" / "f";
        const fs::path link = staging / "link";
        const fs::path copy = staging / "copy";
        while (!stop) {
            ::symlink(outside.c_str(), link.c_str());
            ::rename(link.c_str(), target.c_str());
            ::link((staging / "keep").c_str(), copy.c_str());
            ::rename(copy.c_str(), target.c_str());
        }
    });
    int inside = 0, escaped = 0;
    // Up to 20000 requests, stopping at the first one that escapes.
    for (int i = 0; i < 20000 && escaped == 0; ++i) {
        bool keep_open = true;
        // ReadBlock asks for up to 4096 bytes from offset 0. The name alternates between the two
        // separators with the parity of i, so both spellings face the race.
        const std::string request = upgrade::MessageWriter(upgrade::MessageType::ReadBlock)
                                        .Bytes(token)
                                        .Bytes(i % 2 ? "upgradefiles/f" : "upgradefiles\\f")
                                        .U64(0)
                                        .U32(4096)
                                        .message();
        const std::string answer = node.AnswerTask(request, keep_open);
        // Answers other than BlockData, such as refusals while the link was in place, carry no
        // bytes to check.
        if (static_cast<upgrade::MessageType>(answer.front()) != upgrade::MessageType::BlockData) continue;
        // Only the outside file holds "OUTSIDE"; the inside copies say "inside" in lower case, and
        // find is case-sensitive.
        const bool from_outside = answer.find("OUTSIDE") != std::string::npos;
        escaped += from_outside ? 1 : 0;
        inside += from_outside ? 0 : 1;
    }
    // The swapper must stop and join before the scratch folder goes away at the end of scope.
    stop = true;
    swapper.join();
    EXPECT_EQ(escaped, 0) << "served a file outside the folder";
    // At least one real read shows the check did not pass merely by refusing everything.
    EXPECT_GT(inside, 0);
}

TEST(NodeCommand, ServeArguments) {
    // With only the three required options given, the ports default to 5880, 5881 and 5882 and the
    // address to 0.0.0.0.
    const ServeCommand plain = ParseServeArguments({"--folder", "f", "--users", "u", "--node-key", "n"});
    EXPECT_EQ(plain.options.addressing_port, 5880);
    EXPECT_EQ(plain.options.task_port, 5881);
    EXPECT_EQ(plain.options.message_port, 5882);
    EXPECT_EQ(plain.options.node_id, "china");
    EXPECT_TRUE(plain.transfer_key_file.empty());
    EXPECT_EQ(plain.node_key_file, "n");
    EXPECT_EQ(plain.options.address, "0.0.0.0");

    // Both "--option value" and "--option=value" are accepted. A port of 0 is accepted, and the
    // session timeout of 30 ends up as session_idle's count.
    const ServeCommand all = ParseServeArguments({"--folder=f", "--users", "u", "--transfer-key-file", "k", "--node-key=n",
                                                  "--node-id", "n", "--address", "127.0.0.1", "--addressing-port",
                                                  "0", "--task-port=7001", "--message-port", "7002",
                                                  "--session-timeout", "30"});
    EXPECT_EQ(all.options.folder, "f");
    EXPECT_EQ(all.transfer_key_file, "k");
    EXPECT_EQ(all.options.node_id, "n");
    EXPECT_EQ(all.options.address, "127.0.0.1");
    EXPECT_EQ(all.options.addressing_port, 0);
    EXPECT_EQ(all.options.task_port, 7001);
    EXPECT_EQ(all.options.message_port, 7002);
    EXPECT_EQ(all.options.session_idle.count(), 30);

    // Refused: no arguments, each one of the three required options left out, port 70000, the
    // non-numeric "12a", a session timeout of 1, a transfer key given in the clear on the command
    // line, a stray word, and an option with no value at the end.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--folder", "f", "--node-key", "n"},
        {"--users", "u", "--node-key", "n"},
        {"--folder", "f", "--users", "u"},
        {"--folder", "f", "--users", "u", "--node-key", "n", "--task-port", "70000"},
        {"--folder", "f", "--users", "u", "--node-key", "n", "--task-port", "12a"},
        {"--folder", "f", "--users", "u", "--node-key", "n", "--session-timeout", "1"},
        {"--folder", "f", "--users", "u", "--node-key", "n", "--transfer-key", "in the clear"},
        {"--folder", "f", "--users", "u", "--node-key", "n", "stray"},
        {"--folder", "f", "--users", "u", "--node-key"},
    };
    for (const auto& arguments : bad) {
        EXPECT_THROW(ParseServeArguments(arguments), std::invalid_argument) << ::testing::PrintToString(arguments);
    }
}

TEST(NodeCommand, KeysUsersAndSignatures) {
    ScratchFolder scratch;
    std::istringstream no_input;
    std::ostringstream out, err;

    // keygen writes publisher.key and publisher.pub into the --out folder.
    ASSERT_EQ(RunNodeCommand("keygen", {"--out", scratch.path().string()}, no_input, out, err), 0) << err.str();
    const fs::path secret_file = scratch.path() / "publisher.key";
    const std::string secret = ReadKeyFile(secret_file);
    const std::string public_key = ReadKeyFile(scratch.path() / "publisher.pub");
    EXPECT_EQ(fs::status(secret_file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(upgrade::PublicKeyOfSecret(secret), public_key);
    // out collects the output of every command so far, so the secret must appear nowhere in it.
    EXPECT_EQ(out.str().find(secret), std::string::npos) << "the secret key was printed";
    EXPECT_NE(out.str().find(public_key), std::string::npos);
    // A second keygen never overwrites the secret key.
    EXPECT_EQ(RunNodeCommand("keygen", {"--out", scratch.path().string()}, no_input, out, err), 1);
    EXPECT_EQ(ReadKeyFile(secret_file), secret);

    const fs::path module = scratch.path() / "module.bin";
    WriteFile(module, "module bytes");
    ASSERT_EQ(RunNodeCommand("sign", {module.string(), "--key", secret_file.string()}, no_input, out, err), 0);
    const std::string signature = ReadKeyFile(module.string() + ".sig");
    // Equality with SignBytes on the same bytes and key needs the signature to be the same each
    // time it is made.
    EXPECT_EQ(signature, upgrade::SignBytes("module bytes", secret));

    const std::string password = RandomText(10);
    // adduser reads the password from the given stream, one line ending in a newline.
    std::istringstream typed(password + "\n");
    ASSERT_EQ(RunNodeCommand("adduser", {"admin", "--users", (scratch.path() / "users.txt").string()}, typed, out, err),
              0);
    EXPECT_TRUE(UserList::Load(scratch.path() / "users.txt").Verify("admin", password));

    ASSERT_EQ(RunNodeCommand("transferkey", {"--out", (scratch.path() / "transfer.key").string()}, no_input, out, err),
              0);
    const std::string transfer_key = ReadKeyFile(scratch.path() / "transfer.key");
    EXPECT_TRUE(upgrade::IsAcceptableTransferKey(transfer_key));
    EXPECT_EQ(out.str().find(transfer_key), std::string::npos) << "the transfer key was printed";

    // A missing --key, an unknown command and a user id with a colon all end with exit code 2.
    EXPECT_EQ(RunNodeCommand("sign", {module.string()}, no_input, out, err), 2);
    EXPECT_EQ(RunNodeCommand("bogus", {}, no_input, out, err), 2);
    EXPECT_EQ(RunNodeCommand("adduser", {"bad:user", "--users", "u"}, no_input, out, err), 2);
}

TEST(NodeCommand, TheNodesKeyIsMadeOnceOutsideTheFolderAndOnlyItsPublicHalfIsPrinted) {
    ScratchFolder scratch;
    std::istringstream no_input;
    std::ostringstream out, err;
    ServeCommand command;
    command.options.folder = scratch.path() / "served";
    command.node_key_file = scratch.path() / "node.key";
    fs::create_directories(command.options.folder);

    bool created = false;
    const std::string secret = PrepareNodeKey(command, created);
    EXPECT_TRUE(created);
    // Masked with all permission bits, the new key file is exactly owner read and write.
    EXPECT_EQ(fs::status(command.node_key_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A second call reads the existing key back instead of making a new one, and reports created
    // as false.
    EXPECT_EQ(PrepareNodeKey(command, created), secret);
    EXPECT_FALSE(created);
    ASSERT_EQ(RunNodeCommand("pubkey", {"--node-key", command.node_key_file.string()}, no_input, out, err), 0)
        << err.str();
    EXPECT_EQ(out.str(), "NODEKEY=" + upgrade::PublicKeyOfSecret(secret) + "\n");

    // Refused: a key file the node would serve, one that others may read, one that is missing.
    ServeCommand inside = command;
    inside.node_key_file = command.options.folder / "node.key";
    // A key file inside the served folder is refused before anything is written there.
    EXPECT_THROW(PrepareNodeKey(inside, created), Error);
    EXPECT_FALSE(fs::exists(inside.node_key_file));
    // Adding group read makes the existing key refused both by PrepareNodeKey and by pubkey (exit
    // 1). A missing file also gives 1, and no --node-key gives 2.
    fs::permissions(command.node_key_file, fs::perms::group_read, fs::perm_options::add);
    EXPECT_THROW(PrepareNodeKey(command, created), Error);
    EXPECT_EQ(RunNodeCommand("pubkey", {"--node-key", command.node_key_file.string()}, no_input, out, err), 1);
    EXPECT_EQ(RunNodeCommand("pubkey", {"--node-key", (scratch.path() / "absent.key").string()}, no_input, out, err), 1);
    EXPECT_EQ(RunNodeCommand("pubkey", {}, no_input, out, err), 2);
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::istringstream no_input;
        // An ASSERT in SetUp ends the test when keygen fails, so no case runs without a publisher
        // key.
        ASSERT_EQ(RunNodeCommand("keygen", {"--out", scratch_.path().string()}, no_input, out_, err_), 0);
        fs::create_directories(served_);
        WriteFile(build_, ReadFile(QELVARO_PROBE_NEW));  // carries version 2018.0.4.28
    }
    int Publish(std::vector<std::string> arguments) {
        std::istringstream no_input;
        // The build path is always the first, positional argument of publish.
        arguments.insert(arguments.begin(), build_.string());
        return RunNodeCommand("publish", arguments, no_input, out_, err_);
    }
    std::vector<std::string> Standard(std::vector<std::string> more = {}) const {
        // The version, key and folder a valid publish needs; extra options go after them.
        std::vector<std::string> arguments = {"--version", "2018.0.4.28", "--key", key_.string(), "--folder",
                                              served_.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // Members are initialized in declaration order, so scratch_ must stay first: the paths below
    // are built from it.
    ScratchFolder scratch_;
    fs::path served_ = scratch_.path() / "served";
    fs::path build_ = scratch_.path() / "build" / "qelvaro-probe";
    fs::path key_ = scratch_.path() / "publisher.key";
    fs::path list_ = served_ / "upgradefiles" / "modulelist.txt";
    std::ostringstream out_, err_;
};

TEST_F(PublishTest, CopiesSignsAndListsTheModuleInPlaceOfItsOldLine) {
    // The list starts with a UTF-8 byte order mark, uses CRLF endings and a comment line, and has
    // an old EXE line with blanks around its fields and a slash separator.
    WriteFile(list_, "\xEF\xBB\xBF# release\r\nDLL|upgradefiles\\helper.dll|1.0.0.0\r\n"
                     "EXE | upgradefiles/qelvaro-probe | 2018.0.4.1\r\n");
    ASSERT_EQ(Publish(Standard()), 0) << err_.str();
    const fs::path published = served_ / "upgradefiles" / "qelvaro-probe";
    EXPECT_EQ(ReadFile(published), ReadFile(build_));
    // The published copy and its .sig must pass the client's own check, offered as 2018.0.4.28
    // over the installed 2018.0.4.1.
    const upgrade::ModuleVerdict verdict = upgrade::VerifyModuleFile(
        published, ReadFile(published.string() + ".sig"), ReadKeyFile(scratch_.path() / "publisher.pub"), "2018.0.4.28",
        "2018.0.4.1");
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    // Only the EXE line changes: blanks are gone, the separator becomes a backslash and the
    // version the new one. The mark, the CRLF endings and the other lines are kept.
    EXPECT_EQ(ReadFile(list_), "\xEF\xBB\xBF# release\r\nDLL|upgradefiles\\helper.dll|1.0.0.0\r\n"
                               "EXE|upgradefiles\\qelvaro-probe|2018.0.4.28\r\n");
    EXPECT_NE(out_.str().find("EXE|upgradefiles\\qelvaro-probe|2018.0.4.28"), std::string::npos) << out_.str();

    // Another name and another list, which does not exist yet: the line is added.
    ASSERT_EQ(Publish(Standard({"--name", "Builds/QELVARO-PROBE", "--list", "lists\\modules.txt"})), 0) << err_.str();
    // The name keeps its slashes and case. The new list is created with a plain LF ending.
    EXPECT_EQ(ReadFile(served_ / "Builds" / "QELVARO-PROBE"), ReadFile(build_));
    EXPECT_TRUE(fs::exists(served_ / "Builds" / "QELVARO-PROBE.sig"));
    EXPECT_EQ(ReadFile(served_ / "lists" / "modules.txt"), "EXE|Builds/QELVARO-PROBE|2018.0.4.28\n");
}

TEST_F(PublishTest, RefusesWhatTheClientWouldRefuseAndLeavesTheFolderAsItWas) {
    WriteFile(served_ / "garbled.txt", "EXE|a|1.0.0.0\nno fields here\n");
    WriteFile(list_, "EXE|upgradefiles\\qelvaro-probe|2018.0.4.1\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
    };
    const std::string key = key_.string(), folder = served_.string();
    // Malformed arguments end with 2, while well-formed ones that fail when carried out end with
    // 1. Examples of 1 are a version that is valid but not the file's own, and a list whose second
    // line has no fields.
    const Case cases[] = {
        {"three-part version", {"--version", "2018.0.4", "--key", key, "--folder", folder}, 2},
        {"version with a letter", {"--version", "2018.0.4.x", "--key", key, "--folder", folder}, 2},
        {"number too large", {"--version", "70000.0.4.9", "--key", key, "--folder", folder}, 2},
        {"not the file's version", {"--version", "2018.0.4.10", "--key", key, "--folder", folder}, 1},
        {"name leading out", Standard({"--name", "../qelvaro-probe"}), 2},
        {"list leading out", Standard({"--list", "/tmp/modulelist.txt"}), 2},
        {"list that does not parse", Standard({"--list", "garbled.txt"}), 1},
        {"no key", {"--version", "2018.0.4.28", "--folder", folder}, 2},
        {"no folder", {"--version", "2018.0.4.28", "--key", key}, 2},
        {"missing key file", {"--version", "2018.0.4.28", "--key", key + "x", "--folder", folder}, 1},
        {"missing folder", {"--version", "2018.0.4.28", "--key", key, "--folder", folder + "x"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Publish(c.arguments), c.exit_code) << c.name << ": " << err_.str();
        // After every case, nothing is published and both lists are byte for byte as they were.
        EXPECT_FALSE(fs::exists(served_ / "upgradefiles" / "qelvaro-probe")) << c.name;
        EXPECT_EQ(ReadFile(list_), "EXE|upgradefiles\\qelvaro-probe|2018.0.4.1\n") << c.name;
        EXPECT_EQ(ReadFile(served_ / "garbled.txt"), "EXE|a|1.0.0.0\nno fields here\n") << c.name;
    }
}

}  // namespace
}  // namespace qelvaro::node
