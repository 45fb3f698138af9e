// The update node's folder, user list, command line and its refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "core/error.h"
#include "test_support.h"
#include "upgrade/node/node_command.h"
#include "upgrade/node/served_folder.h"
#include "upgrade/node/user_list.h"
#include "upgrade/signature.h"

namespace qelvaro::node {
namespace {

namespace fs = std::filesystem;
using upgrade::testing::RandomText;
using upgrade::testing::ReadFile;
using upgrade::testing::ScratchFolder;
using upgrade::testing::WriteFile;

TEST(ServedFolder, OnlyRegularFilesInsideTheFolderAreServed) {
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "served";
    WriteFile(root / "upgradefiles" / "modulelist.txt", "list");
    WriteFile(root / "Builds" / "QELVARO", "exe");
    WriteFile(scratch.path() / "users.txt", "secret hashes");
    fs::create_symlink(scratch.path() / "users.txt", root / "escape");
    fs::create_directory_symlink(scratch.path(), root / "up");
    fs::create_symlink(root / "Builds" / "QELVARO", root / "inside-link");
    const fs::path real_root = fs::canonical(root);

    const std::vector<std::pair<std::string, std::string>> served = {
        {"upgradefiles\\modulelist.txt", "upgradefiles/modulelist.txt"},
        {"upgradefiles/modulelist.txt", "upgradefiles/modulelist.txt"},
        {"Builds\\QELVARO", "Builds/QELVARO"},
        {"inside-link", "Builds/QELVARO"},
    };
    for (const auto& [name, file] : served) {
        const auto path = ResolveServedFile(real_root, name);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, real_root / file) << name;
    }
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
    for (const auto& name : refused) EXPECT_FALSE(ResolveServedFile(real_root, name)) << name;
}

TEST(UserList, KeepsOnlyArgon2idHashesAndChecksPasswords) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "users.txt";
    const std::string admin_password = RandomText(12);
    const std::string reader_password = RandomText(12);
    SetUserPassword(file, "admin", admin_password);
    SetUserPassword(file, "reader", reader_password);
    SetUserPassword(file, "nobody", "");

    const std::string content = ReadFile(file);
    EXPECT_EQ(content.find(admin_password), std::string::npos);
    EXPECT_EQ(content.find(reader_password), std::string::npos);
    EXPECT_EQ(upgrade::testing::CountLinesStarting(content, "admin:$argon2id$"), 1);
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    const UserList users = UserList::Load(file);
    struct Case {
        std::string user, password;
        bool accepted;
    };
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
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(after.Verify("admin", changed));
    EXPECT_FALSE(after.Verify("admin", admin_password));
    EXPECT_TRUE(after.Verify("reader", reader_password));
}

TEST(UserList, MalformedFilesAndUserIdsAreRefused) {
    ScratchFolder scratch;
    for (const std::string& content : {std::string("admin:plaintext\n"), std::string("admin\n"),
                                       std::string(":$argon2id$v=19$m=65536,t=2,p=1$x$y\n")}) {
        WriteFile(scratch.path() / "users.txt", content);
        EXPECT_THROW(UserList::Load(scratch.path() / "users.txt"), Error) << content;
    }
    EXPECT_THROW(UserList::Load(scratch.path() / "absent.txt"), Error);
    for (const std::string& user : {std::string(), std::string("a:b"), std::string("a b"), std::string(65, 'u')}) {
        EXPECT_FALSE(IsValidUserId(user)) << user;
        EXPECT_THROW(SetUserPassword(scratch.path() / "u2.txt", user, "pw"), Error) << user;
    }
}

TEST(NodeServer, RefusesUnsafeSetUps) {
    ScratchFolder scratch;
    const fs::path served = scratch.path() / "served";
    fs::create_directories(served);
    SetUserPassword(scratch.path() / "users.txt", "admin", "pw");
    SetUserPassword(served / "users.txt", "admin", "pw");
    const std::string key = RandomText(24);

    struct Case {
        const char* name;
        fs::path folder, users;
        std::string key;
    };
    const Case cases[] = {
        {"user list inside the folder", served, served / "users.txt", key},
        {"missing folder", scratch.path() / "absent", scratch.path() / "users.txt", key},
        {"missing user list", served, scratch.path() / "absent.txt", key},
        {"short transfer key", served, scratch.path() / "users.txt", RandomText(19)},
    };
    for (const auto& c : cases) {
        NodeOptions options;
        options.folder = c.folder;
        options.users_file = c.users;
        EXPECT_THROW(NodeServer(options, c.key), Error) << c.name;
    }
}

TEST(NodeCommand, ServeArguments) {
    const ServeCommand plain = ParseServeArguments({"--folder", "f", "--users", "u"});
    EXPECT_EQ(plain.options.addressing_port, 5880);
    EXPECT_EQ(plain.options.task_port, 5881);
    EXPECT_EQ(plain.options.message_port, 5882);
    EXPECT_EQ(plain.options.node_id, "china");
    EXPECT_TRUE(plain.transfer_key_file.empty());

    const ServeCommand all = ParseServeArguments({"--folder=f", "--users", "u", "--transfer-key-file", "k",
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

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--folder", "f"},
        {"--users", "u"},
        {"--folder", "f", "--users", "u", "--task-port", "70000"},
        {"--folder", "f", "--users", "u", "--task-port", "12a"},
        {"--folder", "f", "--users", "u", "--session-timeout", "1"},
        {"--folder", "f", "--users", "u", "--transfer-key", "in the clear"},
        {"--folder", "f", "--users", "u", "stray"},
        {"--folder", "f", "--users"},
    };
    for (const auto& arguments : bad) {
        EXPECT_THROW(ParseServeArguments(arguments), std::invalid_argument) << ::testing::PrintToString(arguments);
    }
}

TEST(NodeCommand, KeysUsersAndSignatures) {
    ScratchFolder scratch;
    std::istringstream no_input;
    std::ostringstream out, err;

    ASSERT_EQ(RunNodeCommand("keygen", {"--out", scratch.path().string()}, no_input, out, err), 0) << err.str();
    const fs::path secret_file = scratch.path() / "publisher.key";
    const std::string secret = ReadKeyFile(secret_file);
    const std::string public_key = ReadKeyFile(scratch.path() / "publisher.pub");
    EXPECT_EQ(fs::status(secret_file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(upgrade::PublicKeyOfSecret(secret), public_key);
    EXPECT_EQ(out.str().find(secret), std::string::npos) << "the secret key was printed";
    EXPECT_NE(out.str().find(public_key), std::string::npos);
    // A second keygen never overwrites the secret key.
    EXPECT_EQ(RunNodeCommand("keygen", {"--out", scratch.path().string()}, no_input, out, err), 1);
    EXPECT_EQ(ReadKeyFile(secret_file), secret);

    const fs::path module = scratch.path() / "module.bin";
    WriteFile(module, "module bytes");
    ASSERT_EQ(RunNodeCommand("sign", {module.string(), "--key", secret_file.string()}, no_input, out, err), 0);
    const std::string signature = ReadKeyFile(module.string() + ".sig");
    EXPECT_EQ(signature, upgrade::SignBytes("module bytes", secret));

    const std::string password = RandomText(10);
    std::istringstream typed(password + "\n");
    ASSERT_EQ(RunNodeCommand("adduser", {"admin", "--users", (scratch.path() / "users.txt").string()}, typed, out, err),
              0);
    EXPECT_TRUE(UserList::Load(scratch.path() / "users.txt").Verify("admin", password));

    ASSERT_EQ(RunNodeCommand("transferkey", {"--out", (scratch.path() / "transfer.key").string()}, no_input, out, err),
              0);
    const std::string transfer_key = ReadKeyFile(scratch.path() / "transfer.key");
    EXPECT_TRUE(upgrade::IsAcceptableTransferKey(transfer_key));
    EXPECT_EQ(out.str().find(transfer_key), std::string::npos) << "the transfer key was printed";

    EXPECT_EQ(RunNodeCommand("sign", {module.string()}, no_input, out, err), 2);
    EXPECT_EQ(RunNodeCommand("bogus", {}, no_input, out, err), 2);
    EXPECT_EQ(RunNodeCommand("adduser", {"bad:user", "--users", "u"}, no_input, out, err), 2);
}

}  // namespace
}  // namespace qelvaro::node
