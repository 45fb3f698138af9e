// The connection, the module check and the block download against a node on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/error.h"
#include "headless.h"
#include "test_support.h"
#include "upgrade/block_download.h"
#include "upgrade/connection.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"
#include "upgrade/upgrader.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::RandomText;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::TestNode;
using testing::WaitUntil;
using testing::WriteFile;

// Each test gets its own node, started before the test body runs, and a queue for the connection's
// events.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override { node_.Start(); }

    // A connection set up for the test node, as the data module sets it up.
    void Prepare(NodeConnection& c) {
        node_.Prepare(c);
        // Sets the task and message ports explicitly, so most tests do not depend on learning them
        // through the addressing port.
        c.message_port = node_.server->message_port();
        c.task_port = node_.server->task_port();
        c.connect_timeout_seconds = 20;
    }

    TestNode node_;
    HeadlessEventQueue events_;
    // Captured when the fixture is built on the test's thread; callbacks compare against it to
    // prove they ran there.
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(NodeTest, ConnectLogsInOnlyWithTheRightUserPasswordKeyAndNode) {
    struct Case {
        const char* name;
        std::function<void(NodeConnection&)> change;
        bool connects;
    };
    const Case cases[] = {
        {"as prepared", [](NodeConnection&) {}, true},
        {"ports named by the addressing port", [](NodeConnection& c) { c.message_port = c.task_port = 0; },
         true},
        {"wrong password", [](NodeConnection& c) { c.password += "x"; }, false},
        {"empty password", [](NodeConnection& c) { c.password.clear(); }, false},
        {"unknown user", [](NodeConnection& c) { c.user_id = "guest"; }, false},
        {"wrong transfer key", [](NodeConnection& c) { c.transfer_key = RandomText(24); }, false},
        {"transfer key too short", [](NodeConnection& c) { c.transfer_key.resize(19); }, false},
        {"no transfer key", [](NodeConnection& c) { c.transfer_key.clear(); }, false},
        {"no node address", [](NodeConnection& c) { c.node_address.clear(); }, false},
        {"no node key", [](NodeConnection& c) { c.node_key.clear(); }, false},
        {"another node key", [](NodeConnection& c) { c.node_key = GeneratePublisherKeys().public_key; }, false},
        {"node key cut short", [](NodeConnection& c) { c.node_key.resize(63); }, false},
        {"another node id", [](NodeConnection& c) { c.node_id = "europe"; }, false},
        {"message port swapped for the task port",
         [](NodeConnection& c) { std::swap(c.message_port, c.task_port); }, false},
    };
    for (const auto& c : cases) {
        NodeConnection connection(events_);
        Prepare(connection);
        c.change(connection);
        // Connect's result must agree with Connected afterwards, and every refusal must leave a
        // non-empty LastError.
        EXPECT_EQ(connection.Connect(), c.connects) << c.name << ": " << connection.LastError();
        EXPECT_EQ(connection.Connected(), c.connects) << c.name;
        if (!c.connects) {
            EXPECT_FALSE(connection.LastError().empty()) << c.name;
            // A failed connection has no session, so opening a task link must throw rather than
            // hand out a link.
            EXPECT_THROW(connection.OpenTask(DeadlineAfter(std::chrono::seconds(5))), Error) << c.name;
        }
        // Each case starts from a fresh object, but Disconnect is still called so that no session
        // stays open on the node for the next case.
        connection.Disconnect();
    }
    // Neither the password nor the key ever reaches the node's messages.
    const std::string log = node_.Log();
    EXPECT_NE(log.find("登录被拒绝"), std::string::npos);
    EXPECT_EQ(log.find(node_.password), std::string::npos);
    EXPECT_EQ(log.find(node_.transfer_key), std::string::npos);
}

TEST(NodeLogin, GuessesBackOffAndTheAnswersNeverTellWhetherAUserIsListed) {
    TestNode node;
    std::atomic<long long> clock_ms{0};
    const auto start = std::chrono::steady_clock::now();
    // The node's back-off reads this fake clock, so the test moves time forward with `advance` and
    // never sleeps.
    node.options.login_backoff.now = [&] { return start + std::chrono::milliseconds(clock_ms.load()); };
    node.Start();
    const auto advance = [&](std::chrono::milliseconds span) { clock_ms += span.count(); };
    HeadlessEventQueue events;
    NodeConnection connection(events);
    node.Prepare(connection);
    const auto attempt = [&](const std::string& user, const std::string& password) {
        connection.user_id = user;
        connection.password = password;
        const bool connected = connection.Connect();
        // Every attempt disconnects at once, so the node counts failures per user, not open
        // sessions.
        connection.Disconnect();
        return connected ? std::string("connected") : connection.LastError();
    };

    // Five guesses are checked; the sixth is not, even with the right password.
    std::vector<std::string> listed;
    for (int i = 0; i < 5; ++i) listed.push_back(attempt(node.user, node.password + "x"));
    // The sixth attempt uses the right password but is still turned down, because five failures
    // came first.
    listed.push_back(attempt(node.user, node.password));
    // The same for a user id nobody has, once the failures above are forgotten.
    advance(std::chrono::hours(2));
    std::vector<std::string> unlisted;
    for (int i = 0; i < 6; ++i) unlisted.push_back(attempt("ghost", node.password));
    // Same answers, in the same order, for a listed and an unlisted user, so the replies cannot
    // reveal which user ids exist.
    EXPECT_EQ(listed, unlisted);
    EXPECT_EQ(listed.front(), "用户名或密码错误");
    EXPECT_NE(listed.back().find("登录失败次数过多"), std::string::npos) << listed.back();

    // After the wait the right password is heard, and its success clears the count.
    advance(std::chrono::seconds(1));
    // One second after the two-hour jump the unlisted user's back-off is over, and the listed
    // user's right password gets through.
    EXPECT_EQ(attempt(node.user, node.password), "connected");
    // Four failures stay below the limit of five, and the success before and after them clears the
    // count each time.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(node.user, "wrong"), "用户名或密码错误");
    EXPECT_EQ(attempt(node.user, node.password), "connected");
}

// A message port of someone else's making, on a free loopback port, that holds the transfer key:
// it answers an Identify request with `prove` (the channel and the request) and anything else
// with a refusal, and returns everything it heard once the client has gone.
using Prove = std::function<std::string(const SecureChannel&, const std::string&)>;
// Accepts one client on `listener` and keeps answering it until Receive or Send throws, which ends
// the loop and returns everything the client sent, concatenated.
std::string Impostor(const Socket& listener, const MasterKey& key, const Prove& prove) {
    std::string heard;
    const auto soon = [] { return DeadlineAfter(std::chrono::seconds(20)); };
    // Gives up with an empty string if no client arrives within 20 seconds, so the test cannot
    // hang.
    if (!WaitReadable(listener, std::chrono::seconds(20))) return heard;
    try {
        SecureChannel channel = SecureChannel::Accept(Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)),
                                                      key, PortRole::Message, soon());
        for (;;) {
            const std::string request = channel.Receive(soon());
            heard += request;
            // The first byte of a request is its message type; only Identify gets the proof, and
            // every other request is refused.
            const bool identify = static_cast<MessageType>(request.front()) == MessageType::Identify;
            channel.Send(identify ? prove(channel, request) : FailureMessage("用户名或密码错误"), soon());
        }
    } catch (const Error&) {
        // The client went away.
    }
    return heard;
}

TEST_F(NodeTest, OnlyTheNodeWithThePinnedKeyHearsThePassword) {
    // Derived from the real transfer key, so the impostor can finish the encrypted handshake; only
    // the node's signing key is missing.
    const auto master_key = MasterKey::Derive(node_.transfer_key);
    const auto challenge_of = [](const std::string& request) {
        MessageReader reader(request);
        return reader.Bytes(kChallengeBytes);
    };
    // Signs this channel's handshake digest together with the client's challenge, so the proof is
    // tied to the one connection it was made on.
    const auto signed_with = [&](const std::string& secret) -> Prove {
        return [&, secret](const SecureChannel& channel, const std::string& request) {
            return MessageWriter(MessageType::Identity)
                .Bytes(SignBytes(NodeProofBytes(channel.handshake_digest(), challenge_of(request)), secret))
                .message();
        };
    };
    // Passes the client's challenge on to the real node on a connection of its own, and its answer back.
    const Prove relayed = [&](const SecureChannel&, const std::string& request) {
        const Deadline soon = DeadlineAfter(std::chrono::seconds(20));
        SecureChannel real = SecureChannel::Open(ConnectTcp("127.0.0.1", node_.server->message_port(), soon),
                                                 *master_key, PortRole::Message, soon);
        real.Send(request, soon);
        return real.Receive(soon);
    };
    struct Case {
        const char* name;
        Prove prove;
        bool hears_password;
    };
    const Case cases[] = {
        {"proves with a key of its own", signed_with(GeneratePublisherKeys().secret_key), false},
        {"passes the real node's proof on", relayed, false},
        {"offers no proof", [](const SecureChannel&, const std::string&) { return FailureMessage("请直接登录"); },
         false},
        // Only the node's secret key gets a client past the proof.
        {"holds the node's secret key", signed_with(node_.node_keys.secret_key), true},
    };
    for (const Case& c : cases) {
        // Port 0 lets the system pick a free port; LocalPort reads it back so the connection can
        // be pointed there.
        Socket listener = ListenTcp("127.0.0.1", 0);
        NodeConnection connection(events_);
        Prepare(connection);
        connection.message_port = LocalPort(listener);
        // The impostor runs on its own thread because Connect blocks on this thread until the
        // exchange ends.
        auto impostor = std::async(std::launch::async, [&] { return Impostor(listener, *master_key, c.prove); });
        // Connect fails in every case, even the last, because the impostor refuses the log-in that
        // follows a good proof.
        EXPECT_FALSE(connection.Connect()) << c.name;
        connection.Disconnect();
        const std::string heard = impostor.get();
        // The password reaches the listener only after a valid proof, as the final case with the
        // node's secret key shows.
        EXPECT_EQ(heard.find(node_.password) != std::string::npos, c.hears_password) << c.name;
        if (!c.hears_password) {
            EXPECT_EQ(connection.LastError(), kNodeIdentityFailed) << c.name;
        }
    }

    // Without a pinned key the client does not even try; the real node never saw a log-in.
    NodeConnection connection(events_);
    Prepare(connection);
    // A key made only of whitespace counts as no key, and Connect stops before any log-in is sent.
    connection.node_key = " ";
    EXPECT_FALSE(connection.Connect());
    EXPECT_NE(connection.LastError().find("未设置升级节点公钥（[UPGRADE] NODEKEY）"), std::string::npos)
        << connection.LastError();
    // No log-in line in the real node's log shows that nothing was sent to it.
    EXPECT_EQ(node_.Log().find("登录"), std::string::npos) << node_.Log();
}

TEST_F(NodeTest, ConnectKeepsTheGuiServicedAndAnUnreachableNodeFailsQuietly) {
    ScratchFolder scratch;
    NodeConnection connection(events_);
    Prepare(connection);
    // A port nobody listens on: the node's own addressing port after it has stopped.
    node_.Stop();
    bool serviced = false;
    // Connect must run this queued handler while it waits, so a blocked Connect cannot freeze the
    // window.
    events_.Post([&] { serviced = true; });
    EXPECT_FALSE(connection.Connect());
    EXPECT_TRUE(serviced);
    EXPECT_FALSE(connection.Connected());
    // Logout without a session returns false rather than throwing.
    EXPECT_FALSE(connection.Logout());
}

TEST_F(NodeTest, LogoutAndDisconnectEndTheSessionOnTheNode) {
    // The same checks run once ending the session with Logout and once with Disconnect.
    for (const bool logout : {true, false}) {
        NodeConnection connection(events_);
        Prepare(connection);
        ASSERT_TRUE(connection.Connect()) << connection.LastError() << node_.Log();
        // A second Connect on a live connection returns true at once without making a new session,
        // which the count of 1 below confirms.
        EXPECT_TRUE(connection.Connect());  // already connected: true at once
        ASSERT_TRUE(WaitUntil([&] { return node_.server->SessionCount() == 1; }));
        TaskLink link = connection.OpenTask(DeadlineAfter(std::chrono::seconds(10)));
        WriteFile(node_.served() / "f.txt", "12345");
        // Stat returns the file's size in bytes: "12345" is 5.
        EXPECT_EQ(link.Stat("f.txt", DeadlineAfter(std::chrono::seconds(10))), 5u);

        if (logout) {
            EXPECT_TRUE(connection.Logout()) << connection.LastError();
        } else {
            connection.Disconnect();
        }
        EXPECT_FALSE(connection.Connected());
        ASSERT_TRUE(WaitUntil([&] { return node_.server->SessionCount() == 0; }));
        // The session's token is worthless now, also on a task connection opened before.
        EXPECT_THROW(link.Stat("f.txt", DeadlineAfter(std::chrono::seconds(10))), Error);
        EXPECT_THROW(connection.OpenTask(DeadlineAfter(std::chrono::seconds(5))), Error);
    }
    EXPECT_NE(node_.Log().find("注销"), std::string::npos);
}

TEST(Heartbeat, KeepsTheSessionPastTheNodesIdleLimitAndNoticesTheNodeGoing) {
    TestNode node;
    // A 4-second idle limit with a 1-second heartbeat: the 6-second silence below would end the
    // session without the beats.
    node.options.session_idle = std::chrono::seconds(4);
    node.Start();

    HeadlessEventQueue events;
    NodeConnection connection(events);
    node.Prepare(connection);
    connection.heartbeat_seconds = 1;
    ASSERT_TRUE(connection.Connect()) << connection.LastError();
    // Silent for longer than the node allows: only the beats keep the session.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(node.server->SessionCount(), 1u);
    WriteFile(node.served() / "f", "x");
    // A task link opened after the silence still works, so the node kept the session, not just the
    // socket.
    EXPECT_EQ(connection.OpenTask(DeadlineAfter(std::chrono::seconds(10))).Stat("f", DeadlineAfter(std::chrono::seconds(10))),
              1u);

    node.server->Stop();
    // Stopping the server must be noticed by the heartbeat, with no request from the test.
    EXPECT_TRUE(WaitUntil([&] { return !connection.Connected(); }));
}

// A TCP connection from `source` (a loopback address) to the node's `port` that never says a word.
Socket IdleConnection(const char* source, int port) {
    // Binding to a chosen loopback source address before connecting lets tests make the node see
    // several client addresses on one machine.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The connection is left open and never sends anything; the node must decide what to do with
    // it.
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        throw Error(std::string("cannot connect from ") + source);
    }
    return socket;
}

TEST_F(NodeTest, IdleConnectionsFromOneAddressLeaveRoomForEveryoneElse) {
    // As many silent connections from one address as the node has places in all.
    std::vector<Socket> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(IdleConnection("127.0.0.2", node_.server->message_port()));
    const auto closed_by_node = [&] {
        int closed = 0;
        for (const Socket& s : idle) {
            pollfd p{s.fd(), POLLIN, 0};
            char byte = 0;
            // A readable socket whose recv returns 0 was closed by the node; MSG_DONTWAIT keeps
            // the check from blocking on a socket that is still open.
            closed += ::poll(&p, 1, 0) == 1 && ::recv(s.fd(), &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return closed;
    };
    // Waits until at most 8 of the 64 are still open, leaving room for the client from another
    // address.
    ASSERT_TRUE(WaitUntil([&] { return closed_by_node() >= 64 - 8; }));
    NodeConnection connection(events_);
    Prepare(connection);
    EXPECT_TRUE(connection.Connect()) << connection.LastError();
    connection.Disconnect();
}

TEST(NodeConnections, SilentConnectionsAreLetGoSoon) {
    TestNode node;
    // One second to send a hello, a total of 8 places and 4 places per address, so the two
    // addresses below fill every place exactly.
    node.options.hello_wait = std::chrono::seconds(1);
    node.options.max_connections = 8;
    node.options.max_connections_per_address = 4;
    node.Start();
    // Two addresses take every place with connections that never send their hello.
    std::vector<Socket> idle;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 4; ++i) idle.push_back(IdleConnection(source, node.server->message_port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return node.server->ConnectionCount() == 8; }));
    // They are let go without a word from anyone, and a client logs in again.
    ASSERT_TRUE(WaitUntil([&] { return node.server->ConnectionCount() == 0; }));
    HeadlessEventQueue events;
    NodeConnection connection(events);
    node.Prepare(connection);
    EXPECT_TRUE(connection.Connect()) << connection.LastError();
}

TEST_F(NodeTest, TheNodeServesNothingOutsideItsFolderNorWithAForgedToken) {
    NodeConnection connection(events_);
    Prepare(connection);
    ASSERT_TRUE(connection.Connect()) << connection.LastError();
    const auto soon = [] { return DeadlineAfter(std::chrono::seconds(10)); };
    WriteFile(node_.served() / "a.bin", std::string(10, 'a'));
    // Parent-folder names with either separator, an absolute path to the users file and an empty
    // name must all be refused, both for Stat and for ReadBlock.
    for (const std::string& name : std::vector<std::string>{"../users.txt", "..\\users.txt", node_.users_file().string(), ""}) {
        TaskLink link = connection.OpenTask(soon());
        EXPECT_THROW(link.Stat(name, soon()), Error) << name;
        EXPECT_THROW(link.ReadBlock(name, 0, 16, 10, soon()), Error) << name;
    }
    TaskLink link = connection.OpenTask(soon());
    // ReadBlock takes the block index, the block size and the file size the caller expects: with
    // 16-byte blocks a 10-byte file has only block 0.
    EXPECT_THROW(link.ReadBlock("a.bin", 1, 16, 10, soon()), Error);  // beyond the end
    EXPECT_EQ(link.ReadBlock("a.bin", 0, 16, 10, soon()), std::string(10, 'a'));
    EXPECT_THROW(link.ReadBlock("a.bin", 0, 16, 11, soon()), Error);  // the size changed meanwhile

    // A task connection with a made-up token.
    SecureChannel channel = SecureChannel::Open(ConnectTcp("127.0.0.1", node_.server->task_port(), soon()),
                                                *MasterKey::Derive(node_.transfer_key), PortRole::Task, soon());
    // The token has the right length but was never issued, so the request must be refused.
    TaskLink forged(std::move(channel), std::string(kSessionTokenBytes, 'x'));
    EXPECT_THROW(forged.Stat("a.bin", soon()), Error);
}

TEST_F(NodeTest, TheCheckReportsEachModuleInListOrderOnTheGuiThread) {
    // The list has a byte order mark, a comment line, CRLF endings, a blank line and spaces around
    // the fields; the expected entries below are trimmed and skip the comment and the blank.
    WriteFile(node_.served() / "upgradefiles" / "modulelist.txt",
              "\xEF\xBB\xBF# modules of this release\r\n"
              "EXE | upgradefiles\\qelvaro | 2018.5.0.1\r\n"
              "\r\n"
              "DLL|upgradefiles\\helper.dll|1.0.0.0\r\n"
              "EXE|tools/Qelvaro-Node|2018.5.0.0\n");
    NodeConnection connection(events_);
    Prepare(connection);
    ASSERT_TRUE(connection.Connect()) << connection.LastError();
    // The upgrader uses the connection only through this pointer, so the connection must stay
    // alive for the whole check.
    Upgrader upgrade(events_);
    upgrade.connection = &connection;
    upgrade.target_node_id = connection.node_id;
    std::vector<ModuleEntry> reported;
    std::vector<std::thread::id> threads;
    bool complete = false;
    upgrade.on_module = [&](const ModuleEntry& module) {
        reported.push_back(module);
        threads.push_back(std::this_thread::get_id());
        // A handler that waits while events run (as a download does) cannot let a later module overtake.
        events_.ProcessPending();
    };
    upgrade.on_check_complete = [&] { complete = true; };
    upgrade.StartCheck();
    // StartCheck only starts the work; every report arrives later, through the queue.
    EXPECT_TRUE(reported.empty()) << "the check must return before reporting";
    EXPECT_TRUE(upgrade.Checking());
    ASSERT_TRUE(WaitUntil([&] { return !upgrade.Checking(); }, std::chrono::seconds(20), &events_));
    EXPECT_TRUE(complete);
    const std::vector<ModuleEntry> expected = {{"EXE", "upgradefiles\\qelvaro", "2018.5.0.1"},
                                               {"DLL", "upgradefiles\\helper.dll", "1.0.0.0"},
                                               {"EXE", "tools/Qelvaro-Node", "2018.5.0.0"}};
    EXPECT_EQ(reported, expected);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(NodeTest, AFailedCheckReportsNoModule) {
    // The second line has no separators, so the whole list is rejected, although its first line is
    // valid.
    WriteFile(node_.served() / "garbled.txt", "EXE|a|1.0.0.0\nthis line has no fields\n");
    WriteFile(node_.served() / "ok.txt", "EXE|a|1.0.0.0\n");
    struct Case {
        const char* name;
        std::string list;
        bool connected;
        std::string target;
    };
    const Case cases[] = {
        {"missing list", "upgradefiles\\absent.txt", true, "china"},
        {"unparseable list", "garbled.txt", true, "china"},
        {"list outside the folder", "..\\users.txt", true, "china"},
        {"not connected", "ok.txt", false, "china"},
        {"unknown target node", "ok.txt", true, "europe"},
    };
    for (const auto& c : cases) {
        NodeConnection connection(events_);
        Prepare(connection);
        if (c.connected) {
            ASSERT_TRUE(connection.Connect()) << connection.LastError();
        }
        Upgrader upgrade(events_);
        upgrade.connection = &connection;
        upgrade.module_list = c.list;
        upgrade.target_node_id = c.target;
        int modules = 0;
        std::string reason;
        upgrade.on_module = [&](const ModuleEntry&) { ++modules; };
        upgrade.on_check_failed = [&](const std::string& why) { reason = why; };
        upgrade.StartCheck();
        ASSERT_TRUE(WaitUntil([&] { return !upgrade.Checking(); }, std::chrono::seconds(20), &events_)) << c.name;
        EXPECT_EQ(modules, 0) << c.name;
        // Each failure calls on_check_failed with a reason and never on_module.
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

TEST(ModuleList, Parsing) {
    EXPECT_EQ(ParseModuleList(""), std::vector<ModuleEntry>{});
    EXPECT_EQ(ParseModuleList("# nothing\n\n"), std::vector<ModuleEntry>{});
    // An empty type field is accepted; only the path and the version must be non-empty.
    EXPECT_EQ(ParseModuleList("|a\\b|1.0\n"), (std::vector<ModuleEntry>{{"", "a\\b", "1.0"}}));
    // Two fields, four fields, an empty path, an empty version and spaces instead of separators
    // all throw, and one bad line fails the whole list.
    for (const char* bad : {"EXE|a", "EXE|a|1|2", "EXE||1.0", "EXE|a|", "EXE a 1.0", "ok|a|1\nbad"}) {
        EXPECT_THROW(ParseModuleList(bad), Error) << bad;
    }
}

class DownloadTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        Prepare(connection_);
        // Each download test starts with a live session and the downloader aimed at the node the
        // connection reached.
        ASSERT_TRUE(connection_.Connect()) << connection_.LastError();
        download_.connection = &connection_;
        download_.target_node_id = connection_.node_id;
    }

    ScratchFolder local_;
    // Built after `events_`, the member it refers to, because members are built in the order they
    // are declared.
    NodeConnection connection_{events_};
    BlockDownload download_{events_};
};

TEST_F(DownloadTest, BlocksAreFetchedByManyThreadsAndWrittenInPlace) {
    struct Case {
        std::size_t size;
        int block_size;
        int threads;
        int blocks;
    };
    const Case cases[] = {
        {5 * 4096 + 123, 4096, 3, 6},
        {8192, 4096, 4, 2},
        {1000, 65536, 4, 1},
        {0, 4096, 4, 0},
        {300000, 65536, 1, 5},
    };
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        // A pattern that changes from byte to byte, so a block written at the wrong offset changes
        // the file.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
        WriteFile(node_.served() / "Builds" / "module.bin", content);
        download_.block_size = c.block_size;
        download_.threads = c.threads;
        std::vector<std::pair<int, int>> reports;
        download_.on_progress = [&](int total_blocks, int done_blocks) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread_);
            reports.emplace_back(total_blocks, done_blocks);
        };
        const fs::path local = local_.path() / "module.bin";
        // The last argument is the first block to fetch; 0 starts a new download.
        ASSERT_TRUE(download_.Download("Builds\\module.bin", local, 0)) << download_.LastError();
        EXPECT_EQ(ReadFile(local), content) << c.size;
        // Group and others get no permissions at all on the downloaded file.
        EXPECT_EQ(fs::status(local).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        // Every report arrived before Download returned, counting up from 0 to all blocks.
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(c.blocks) + 1) << c.size;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // Reports come in order: report i is (blocks, i), so none is skipped, repeated or out
            // of order.
            EXPECT_EQ(reports[i], std::make_pair(c.blocks, static_cast<int>(i))) << c.size;
        }
    }
}

TEST_F(DownloadTest, AFailedDownloadReportsWhyAndLeavesNoFile) {
    WriteFile(node_.served() / "present.bin", "content");
    struct Case {
        const char* name;
        std::string remote;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"missing remote file", "absent.bin", [] {}},
        {"outside the folder", "../users.txt", [] {}},
        {"another target node", "present.bin", [this] { download_.target_node_id = "europe"; }},
        {"block size too large", "present.bin", [this] { download_.block_size = (1 << 20) + 1; }},
        {"not connected", "present.bin", [this] { connection_.Disconnect(); }},
    };
    for (const auto& c : cases) {
        // Earlier cases change the target and block size, so both are reset first; "not connected"
        // is listed last because its Disconnect lasts for the rest of the test.
        download_.target_node_id = connection_.node_id;
        download_.block_size = 65536;
        c.before();
        const fs::path local = local_.path() / "module.bin";
        EXPECT_FALSE(download_.Download(c.remote, local, 0)) << c.name;
        EXPECT_FALSE(download_.LastError().empty()) << c.name;
        // No file may be left behind, not even a partial one.
        EXPECT_FALSE(fs::exists(local)) << c.name;
    }
}

TEST_F(DownloadTest, TheLocalFileIsNeverWrittenThroughALink) {
    WriteFile(node_.served() / "module.bin", "downloaded");
    const fs::path victim = local_.path() / "victim.txt";
    WriteFile(victim, "must stay");
    const fs::path local = local_.path() / "module.bin";
    // The local path is a symbolic link to another file before the download starts.
    fs::create_symlink(victim, local);
    ASSERT_TRUE(download_.Download("module.bin", local, 0)) << download_.LastError();
    // The download replaces the link with a regular file instead of writing through it to its
    // target.
    EXPECT_FALSE(fs::is_symlink(local));
    EXPECT_EQ(ReadFile(local), "downloaded");
    EXPECT_EQ(ReadFile(victim), "must stay");
}

TEST_F(DownloadTest, FetchReadsASmallFileWhole) {
    WriteFile(node_.served() / "m.sig", "abc\n");
    EXPECT_EQ(download_.Fetch("m.sig", 100), "abc\n");
    // The file is 4 bytes, so a limit of 3 gives an empty optional rather than a cut-off read.
    EXPECT_FALSE(download_.Fetch("m.sig", 3));  // larger than allowed
    EXPECT_FALSE(download_.Fetch("absent.sig", 100));
}

TEST_F(DownloadTest, ASizeBeyondTheBoundIsRefusedBeforeAnythingIsWritten) {
    // The node reports the size of what it serves: a sparse file gives the claim of a terabyte.
    const fs::path huge = node_.served() / "huge.bin";
    WriteFile(huge, "");
    // Resizing makes a sparse file: the node reports 2^40 bytes without the disk holding them.
    fs::resize_file(huge, std::uint64_t{1} << 40);
    bool progressed = false;
    download_.on_progress = [&](int, int) {
        // Reported only once the local file is made; the download is then cut short.
        progressed = true;
        // Reached only if the size check fails; deleting the file then ends the download instead
        // of filling the disk.
        fs::remove(huge);
    };
    const fs::path local = local_.path() / "module.bin";
    struct Case {
        const char* name;
        std::int64_t first_block;
        std::optional<std::string> earlier;  // what the local file holds before
    };
    const Case cases[] = {{"a new download", 0, std::nullopt}, {"a resumed one", 3, std::string("earlier blocks")}};
    for (const auto& c : cases) {
        // The resumed case starts from an existing local file, which must come through unchanged.
        if (c.earlier) WriteFile(local, *c.earlier);
        EXPECT_FALSE(download_.Download("huge.bin", local, c.first_block)) << c.name;
        // 2^40 = 1,099,511,627,776 bytes against a limit of 2^30 = 1,073,741,824.
        EXPECT_EQ(download_.LastError(), "升级文件大小 1099511627776 字节超过上限 1073741824 字节") << c.name;
        EXPECT_FALSE(progressed) << c.name;
        EXPECT_EQ(fs::exists(local), c.earlier.has_value()) << c.name;
        if (c.earlier) {
            EXPECT_EQ(ReadFile(local), *c.earlier) << c.name;
        }
    }
}

TEST_F(DownloadTest, AFileThatTheDiskCannotHoldIsRefusedBeforeAnythingIsWritten) {
    WriteFile(node_.served() / "module.bin", "downloaded");
    // The process file system reports no free blocks at all.
    EXPECT_FALSE(download_.Download("module.bin", "/proc/qelvaro-module.bin", 0));
    EXPECT_EQ(download_.LastError(), "磁盘空间不足：需要 10 字节，可用 0 字节");

    ScratchFolder folder;
    // An empty string means there is room; 0 bytes and 1 MiB both fit in the scratch folder.
    EXPECT_EQ(DiskSpaceShortage(folder.path(), 0), "");
    EXPECT_EQ(DiskSpaceShortage(folder.path(), 1 << 20), "");
    // 2^62 = 4,611,686,018,427,387,904 bytes, more than any disk holds, so the free space reported
    // after it varies by machine and only the start is compared.
    const std::string shortage = DiskSpaceShortage(folder.path(), std::uint64_t{1} << 62);
    EXPECT_TRUE(shortage.starts_with("磁盘空间不足：需要 4611686018427387904 字节，可用 ")) << shortage;
    // A folder that cannot be queried gives its own message, naming the path, instead of reporting
    // a shortage.
    EXPECT_EQ(DiskSpaceShortage(folder.path() / "absent", 1), "无法查询磁盘空间：" + (folder.path() / "absent").string());
}

}  // namespace
}  // namespace qelvaro::upgrade
