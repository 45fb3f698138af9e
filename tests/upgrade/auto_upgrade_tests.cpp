// The auto-upgrade as the data module and the main window drive it, run in this process against a
// node on loopback (the restart itself is left to the end-to-end tests).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/error.h"
#include "core/settings.h"
#include "headless.h"
#include "test_support.h"
#include "upgrade/auto_upgrade.h"
#include "upgrade/restart.h"
#include "upgrade/signature.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using qelvaro::testing::ScratchSettings;
using testing::ScratchFolder;
using testing::TestNode;
using testing::WaitUntil;
using testing::WriteFile;

// A timer that only records being stopped.
class FakeTimer final : public Timer {
public:
    // Starts out running, so a test can see that the code under test stopped it; nothing restarts
    // it.
    void Stop() override { running = false; }
    bool Running() const override { return running; }
    bool running = true;
};

// A progress window that writes down what happens to it; `on_show` runs when it is shown.
class RecordingView final : public DownloadProgressView {
public:
    // Holds a reference to the caller's journal, so the vector must outlive the view; each call
    // appends one line such as "progress 3/4", and the tests compare those lines in order.
    explicit RecordingView(std::vector<std::string>& journal, std::function<void()> on_show = {})
        : journal_(journal), on_show_(std::move(on_show)) {}
    void SetNotice(const std::string& text) override { journal_.push_back("notice " + text); }
    // Records "show" before running the hook, so anything the hook appends lands after it in the
    // journal.
    void Show() override {
        journal_.push_back("show");
        if (on_show_) on_show_();
    }
    void SetProgress(int max, int position) override {
        journal_.push_back("progress " + std::to_string(position) + "/" + std::to_string(max));
    }
    void Close() override { journal_.push_back("close"); }

private:
    std::vector<std::string>& journal_;
    std::function<void()> on_show_;
};

// The poster thread only queues handlers and runs none of them; all five run inside the main
// thread's ProcessPending, which the thread-id check at the end confirms.
TEST(HeadlessEvents, RunInPostingOrderOnTheProcessingThreadAlsoWhenNested) {
    std::vector<std::string> errors;
    // The queue passes a throwing handler's message to this callback and carries on with the next
    // handler, so one failure does not stop the rest.
    HeadlessEventQueue events([&](const std::string& message) { errors.push_back(message); });
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    const auto record = [&](int n) {
        return [&, n] {
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    };
    std::thread poster([&] {
        events.Post(record(1));
        // Handler 2 posts 5 and then processes the queue from inside itself: the nested call runs
        // 3, the thrower and 4, and 5 still comes last.
        events.Post([&] {
            order.push_back(2);
            events.Post(record(5));  // posted while processing: runs in a later call
            events.ProcessPending();  // a handler that waits goes on with the queue in order
        });
        events.Post(record(3));
        events.Post([] { throw Error("handler failed"); });
        events.Post(record(4));
    });
    poster.join();
    events.ProcessPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(errors, std::vector<std::string>{"handler failed"});
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());

    // RunServiced keeps processing while its work runs elsewhere, and hands back the work's failure.
    bool ran_meanwhile = false;
    std::atomic<bool> release{false};
    // The work below spins until this handler sets `release`, so RunServiced can only return if it
    // ran queued handlers while the work was still going.
    events.Post([&] { ran_meanwhile = true; release = true; });
    RunServiced(events, [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(ran_meanwhile);
    // The work's exception reaches the caller of RunServiced instead of being swallowed on the
    // other thread.
    EXPECT_THROW(RunServiced(events, [] { throw Error("work failed"); }), Error);
}

class AutoUpgradeTest : public ::testing::Test {
protected:
    // The user's folders of the process point into a scratch folder for the test.
    void SetUp() override {
        // Keeps each variable's old value, or nullopt when it was unset, so TearDown can unset the
        // ones the process never had.
        for (const char* name : kUserFolderVariables) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
        }
        // `temp_` was built before this point, so it sits under the original temporary folder and
        // is not placed inside itself.
        setenv("TMPDIR", (temp_.path() / "tmp").c_str(), 1);
        setenv("XDG_CACHE_HOME", (temp_.path() / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
        // Only the temporary folder is made here; the cache and data folders are left for the code
        // under test to create.
        fs::create_directories(temp_.path() / "tmp");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        // Drops any restart a failed assertion left planned, so it cannot carry over into the next
        // test.
        CancelPlannedRestart();
    }
    // The downloads left in the download folder.
    std::vector<fs::path> Downloads() const {
        std::vector<fs::path> found;
        std::error_code ec;
        // The error_code overload makes a missing download folder give an empty list instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator(DownloadFolder(), ec)) {
            if (entry.path().filename().string().find(".download-") != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }
    void Set(const std::string& key, const std::string& value) { WriteSetting(kUpgradeSection, key, value); }
    void PointAtNode(const TestNode& node) {
        Set("NODE", "127.0.0.1");
        Set("ADDRPORT", std::to_string(node.server->addressing_port()));
        // Zero leaves the task and message ports to be learned through the addressing port, as the
        // connection tests' "ports named by the addressing port" case shows.
        Set("TASKPORT", "0");
        Set("MSGPORT", "0");
        Set("USERID", node.user);
        Set("PASSWORD", node.password);
        Set("TRANSFERKEY", node.transfer_key);
        Set("NODEKEY", node.node_keys.public_key);
    }

    static constexpr const char* kUserFolderVariables[] = {"TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"};
    // Declared before `temp_` so it is built first and destroyed last; the settings written in
    // each test go to its scratch file, not to the file beside the executable.
    ScratchSettings settings_;
    ScratchFolder temp_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    HeadlessEventQueue events_;
};

TEST_F(AutoUpgradeTest, PrepareTakesTheSettingsOrTheShippedValues) {
    {
        // With no settings written, Prepare falls back to built-in values for every field below,
        // including an empty node address and empty keys.
        AutoUpgrade upgrade(events_);
        upgrade.Prepare();
        const NodeConnection& c = upgrade.connection;
        EXPECT_EQ(c.node_address, "");
        EXPECT_EQ(c.addressing_port, 5880);
        EXPECT_EQ(c.task_port, 5881);
        EXPECT_EQ(c.message_port, 5882);
        EXPECT_EQ(c.node_id, "china");
        EXPECT_EQ(c.user_id, "admin");
        EXPECT_EQ(c.password, "");
        EXPECT_EQ(c.transfer_key, "");
        EXPECT_EQ(c.node_key, "");
        EXPECT_EQ(c.heartbeat_seconds, 150);
        EXPECT_EQ(c.connect_timeout_seconds, 30);
        EXPECT_EQ(upgrade.settings().module_list, "upgradefiles\\modulelist.txt");
        EXPECT_TRUE(ParsePublicKey(upgrade.settings().publisher_key));
        EXPECT_FALSE(upgrade.settings().notice.empty());
        EXPECT_EQ(upgrade.download.threads, 4);
        EXPECT_EQ(upgrade.download.block_size, 65536);
        EXPECT_EQ(upgrade.download.request_timeout_seconds, 30);
        EXPECT_EQ(upgrade.upgrader.request_timeout_seconds, 30);
        EXPECT_FALSE(upgrade.connection.Connected());
    }
    Set("NODE", "update.example");
    Set("ADDRPORT", "6880");
    // A value that does not parse as a port leaves the default 5881 in place (checked below),
    // while "0" on the next line is kept as 0.
    Set("TASKPORT", "not a port");
    Set("MSGPORT", "0");
    Set("USERID", "trader");
    Set("PASSWORD", "pw");
    Set("MODULELIST", "files/list.txt");
    Set("NODEKEY", "e7dceba0692a0606a15ba72f2485b8d89cd830f41dcb95ead8cd4b3d040e96cf");
    AutoUpgrade upgrade(events_);
    upgrade.Prepare();
    EXPECT_EQ(upgrade.connection.node_address, "update.example");
    EXPECT_EQ(upgrade.connection.addressing_port, 6880);
    EXPECT_EQ(upgrade.connection.task_port, 5881);
    EXPECT_EQ(upgrade.connection.message_port, 0);
    EXPECT_EQ(upgrade.connection.user_id, "trader");
    EXPECT_EQ(upgrade.connection.password, "pw");
    EXPECT_EQ(upgrade.settings().module_list, "files/list.txt");
    EXPECT_EQ(upgrade.connection.node_key, "e7dceba0692a0606a15ba72f2485b8d89cd830f41dcb95ead8cd4b3d040e96cf");
    EXPECT_FALSE(upgrade.connection.Connected());
    EXPECT_EQ(upgrade.StepsUnderWay(), 0);
}

TEST_F(AutoUpgradeTest, AProgressReportWithoutAWindowIsIgnored) {
    AutoUpgrade upgrade(events_);
    int made = 0;
    upgrade.SetProgressViewFactory([&] {
        ++made;
        return std::make_unique<HeadlessProgressView>();
    });
    // With no window open the report is dropped: the factory is never called, so a stray report
    // cannot open a window.
    upgrade.OnDownloadProgress(10, 3);
    EXPECT_EQ(upgrade.ProgressView(), nullptr);
    EXPECT_EQ(made, 0);
}

TEST_F(AutoUpgradeTest, WithoutATransferKeyTheTimerConnectsNothingAndCountsBackToZero) {
    TestNode node;
    node.Start();
    PointAtNode(node);
    // An empty transfer key makes the check give up before it dials; the server's session count
    // stays at 0.
    Set("TRANSFERKEY", "");
    AutoUpgrade upgrade(events_);
    FakeTimer check_timer, idle_timer;
    upgrade.SetTimers(&check_timer, &idle_timer);
    upgrade.Prepare();
    // A single tick stops the check timer whether or not the check went ahead.
    upgrade.OnCheckTimer();
    EXPECT_FALSE(check_timer.Running()) << "runs once per start";
    EXPECT_FALSE(upgrade.connection.Connected());
    EXPECT_FALSE(upgrade.upgrader.Checking());
    EXPECT_EQ(upgrade.StepsUnderWay(), 0);
    EXPECT_EQ(node.server->SessionCount(), 0u);
    upgrade.OnIdleTimer();
    EXPECT_FALSE(idle_timer.Running());
    upgrade.Shutdown();  // nothing to log out from
}

// The module check for this very test program, whose file carries no version ("0.0.0.0").
TEST_F(AutoUpgradeTest, TheCheckDownloadsVerifiesAndPlansTheRestartOnlyForAGoodNewerBuild) {
    const fs::path self = RunningExecutablePath();
    // The module list names the build by its folder, a backslash and the upper-cased file name of
    // this test program, as the list on the node does.
    const std::string listed_name = "Builds\\" + UpperAscii(self.filename().string());
    // 200,000 + 13 + 15 + 1 + 100 = 200,129 bytes; at 65,536 bytes a block that is 3 full blocks
    // plus 3,393 bytes, so 4 blocks.
    const std::string build = std::string(200000, 'p') + std::string("QELVARO-FILE-") + "VERSION:9.0.0.0" +
                              std::string(1, '\0') + std::string(100, 'q');
    const PublisherKeyTexts publisher = GeneratePublisherKeys();
    // A second key pair whose signatures verify against its own public key but not against the
    // publisher's key set below.
    const PublisherKeyTexts stranger = GeneratePublisherKeys();

    struct Case {
        const char* name;
        std::string list;
        std::string signing_key;
        bool downloads;
        bool restarts;
    };
    const Case cases[] = {
        {"signed newer build", "EXE|" + listed_name + "|9.0.0.0", publisher.secret_key, true, true},
        {"build signed by a stranger", "EXE|" + listed_name + "|9.0.0.0", stranger.secret_key, true, false},
        {"listed under another name", "EXE|Builds\\qelvaro-other|9.0.0.0", publisher.secret_key, false, false},
        {"listed as the running version", "EXE|" + listed_name + "|0.0.0.0", publisher.secret_key, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestNode node;
        // Each case lists the DLL line first; the empty journals of the cases that download
        // nothing show that this line alone never starts a download.
        WriteFile(node.served() / "upgradefiles" / "modulelist.txt", "DLL|upgradefiles\\helper.dll|1.0.0.0\n" + c.list + "\n");
        WriteFile(node.served() / "Builds" / UpperAscii(self.filename().string()), build);
        WriteFile(node.served() / "Builds" / (UpperAscii(self.filename().string()) + ".sig"),
                  SignBytes(build, c.signing_key) + "\n");
        node.Start();
        PointAtNode(node);
        Set("PUBLISHERKEY", publisher.public_key);

        AutoUpgrade upgrade(events_);
        FakeTimer check_timer, idle_timer;
        upgrade.SetTimers(&check_timer, &idle_timer);
        std::vector<std::string> journal;
        // Stays -1 unless the window is shown, so a case whose window never appears cannot pass
        // the check of 1 by chance.
        int in_progress_when_shown = -1;
        upgrade.SetProgressViewFactory([&] {
            // The 60-second tick comes while the download runs: it must leave the connection alone.
            return std::make_unique<RecordingView>(journal, [&] {
                in_progress_when_shown = upgrade.StepsUnderWay();
                upgrade.OnIdleTimer();
                // "tick ignored" means the idle tick neither stopped its timer nor dropped the
                // connection while the download ran.
                journal.push_back(idle_timer.running && upgrade.connection.Connected() ? "tick ignored" : "tick acted");
            });
        });
        bool terminated = false, disconnected_before = false;
        // Replaces the real shutdown request so the test process keeps running; it also records
        // whether the connection was already closed when the request came.
        upgrade.upgrader.request_shutdown = [&] {
            terminated = true;
            disconnected_before = !upgrade.connection.Connected();
        };
        upgrade.Prepare();
        upgrade.OnCheckTimer();
        ASSERT_TRUE(upgrade.connection.Connected()) << upgrade.connection.LastError();
        EXPECT_EQ(upgrade.StepsUnderWay(), 0);
        // Passing the queue lets WaitUntil process events while it waits, because the check
        // reports its results through them.
        ASSERT_TRUE(WaitUntil([&] { return !upgrade.upgrader.Checking(); }, std::chrono::seconds(30), &events_));

        EXPECT_EQ(upgrade.StepsUnderWay(), 0);
        EXPECT_EQ(upgrade.ProgressView(), nullptr);
        EXPECT_EQ(terminated, c.restarts);
        EXPECT_EQ(PlannedRestart().has_value(), c.restarts);
        // Only an accepted build stays in the download folder; a rejected one has been removed by
        // the time the check ends.
        EXPECT_EQ(Downloads().size(), c.restarts ? 1u : 0u) << "a rejected download is deleted";
        if (c.downloads) {
            ASSERT_GE(journal.size(), 5u);
            EXPECT_EQ(journal[0], "notice " + upgrade.settings().notice);
            EXPECT_EQ(journal[1], "show");
            EXPECT_EQ(journal[2], "tick ignored");
            // Exactly one step was under way while the window was shown, and the count is back at
            // 0 once the check has ended.
            EXPECT_EQ(in_progress_when_shown, 1);
            EXPECT_EQ(journal[journal.size() - 2], "progress 4/4");  // 200,000 bytes in blocks of 65,536
            EXPECT_EQ(journal.back(), "close");
        } else {
            EXPECT_TRUE(journal.empty());
        }
        if (c.restarts) {
            EXPECT_TRUE(disconnected_before) << "before_restart drops the connection";
            EXPECT_EQ(PlannedRestart()->digest, DigestOf(build));
            EXPECT_EQ(PlannedRestart()->replacement, Downloads().at(0));
            // Only the owner may read, write or enter the download folder; the `& perms::all`
            // masks out any other bits before comparing.
            EXPECT_EQ(fs::status(DownloadFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
            CancelPlannedRestart();
        } else {
            // The first 60-second tick after the check logs out and stops its timer.
            EXPECT_TRUE(upgrade.connection.Connected());
            // No download is under way now, so this tick acts: it stops the idle timer and logs
            // out.
            upgrade.OnIdleTimer();
            EXPECT_FALSE(idle_timer.running);
            EXPECT_FALSE(upgrade.connection.Connected());
            EXPECT_TRUE(WaitUntil([&] { return node.server->SessionCount() == 0; }));
        }
    }
}

TEST_F(AutoUpgradeTest, ShutdownLogsOutWhenConnected) {
    TestNode node;
    node.Start();
    PointAtNode(node);
    AutoUpgrade upgrade(events_);
    upgrade.Prepare();
    // Connect is called directly, skipping the check timer, so the test covers only the log-out
    // made by Shutdown.
    ASSERT_TRUE(upgrade.connection.Connect()) << upgrade.connection.LastError();
    ASSERT_TRUE(WaitUntil([&] { return node.server->SessionCount() == 1; }));
    upgrade.Shutdown();
    EXPECT_FALSE(upgrade.connection.Connected());
    EXPECT_TRUE(WaitUntil([&] { return node.server->SessionCount() == 0; }));
    // The node's log must contain this entry once Shutdown has run.
    EXPECT_NE(node.Log().find("注销"), std::string::npos);
}

}  // namespace
}  // namespace qelvaro::upgrade
