// The publisher's signature on a downloaded module, and putting a verified file in place.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/error.h"
#include "headless.h"
#include "test_support.h"
#include "upgrade/restart.h"
#include "upgrade/signature.h"
#include "upgrade/upgrader.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

// Builds a fake module of 75000 bytes or more: filler, the version tag, the version, a NUL ending
// it, then more filler. The tag is joined from two literals at run time, so the whole tag never
// appears as one text in this test program itself.
std::string Build(const std::string& version) {
    return std::string(5000, 'c') + std::string("QELVARO-FILE-") + "VERSION:" + version + std::string(1, '\0') +
           std::string(70000, 'd');
}

TEST(ModuleSignature, OnlyTheIntactPublishedBuildOfTheListedNewerVersionIsAccepted) {
    ScratchFolder scratch;
    const PublisherKeyTexts publisher = GeneratePublisherKeys();
    const PublisherKeyTexts stranger = GeneratePublisherKeys();
    const std::string build = Build("2018.5.0.1");
    const std::string signature = SignBytes(build, publisher.secret_key);
    std::string flipped = signature;
    // Swaps one character between '0' and '1', so the signature keeps its length but always
    // differs in exactly one place.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // The version of `older` is older than the running version of its case, while
    // `newer_by_number` ends in 28. That is newer than 9 as a number, though "2018.0.4.28" sorts
    // before "2018.0.4.9" as text.
    const std::string older = Build("2018.0.4.3");
    const std::string newer_by_number = Build("2018.0.4.28");

    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;
        std::string public_key;
        std::string listed;
        std::string running;
        bool accepted;
    };
    // The first case shows that a trailing newline after the signature text is tolerated.
    // Rejections cover a changed signature, the wrong key, changed or truncated bytes, a listed
    // version that differs from the one embedded, an unparsable signature or key, and a build that
    // is not newer by number than the running version.
    const Case cases[] = {
        {"published build", build, signature + "\n", publisher.public_key, "2018.5.0.1", "2018.5.0.0", true},
        {"changed signature", build, flipped, publisher.public_key, "2018.5.0.1", "2018.5.0.0", false},
        {"signed by another key", build, SignBytes(build, stranger.secret_key), publisher.public_key, "2018.5.0.1",
         "2018.5.0.0", false},
        {"truncated file", build.substr(0, build.size() - 1), signature, publisher.public_key, "2018.5.0.1",
         "2018.5.0.0", false},
        {"a byte changed", build.substr(0, 100) + "X" + build.substr(101), signature, publisher.public_key,
         "2018.5.0.1", "2018.5.0.0", false},
        {"listed as a newer version", build, signature, publisher.public_key, "2018.5.0.2", "2018.5.0.0", false},
        {"no signature", build, "", publisher.public_key, "2018.5.0.1", "2018.5.0.0", false},
        {"signature not hexadecimal", build, std::string(128, 'z'), publisher.public_key, "2018.5.0.1", "2018.5.0.0",
         false},
        {"public key setting broken", build, signature, "abc", "2018.5.0.1", "2018.5.0.0", false},
        // The version signed inside the file decides, compared by its numbers with the running one.
        {"the running version's own build", build, signature, publisher.public_key, "2018.5.0.1", "2018.5.0.1",
         false},
        {"an older signed build listed as itself", older, SignBytes(older, publisher.secret_key),
         publisher.public_key, "2018.0.4.3", "2018.0.4.28", false},
        {"an older signed build listed as a newer version", older, SignBytes(older, publisher.secret_key),
         publisher.public_key, "2018.0.4.30", "2018.0.4.28", false},
        {"newer by number though smaller as text", newer_by_number, SignBytes(newer_by_number, publisher.secret_key),
         publisher.public_key, "2018.0.4.28", "2018.0.4.9", true},
        {"running version malformed", build, signature, publisher.public_key, "2018.5.0.1", "2018.5", false},
    };
    // Every case writes to the same path, so each overwrites the bytes of the one before.
    for (const auto& c : cases) {
        const fs::path file = scratch.path() / "download";
        WriteFile(file, c.bytes);
        const ModuleVerdict verdict = VerifyModuleFile(file, c.signature, c.public_key, c.listed, c.running);
        EXPECT_EQ(verdict.accepted, c.accepted) << c.name << ": " << verdict.reason;
        if (verdict.accepted) {
            // The digest returned with an acceptance is the digest of the exact bytes that were
            // checked. The replace step later compares against that digest to catch changes made
            // after verification.
            EXPECT_EQ(verdict.digest, DigestOf(c.bytes));
        } else {
            // A rejection must always give a non-empty reason.
            EXPECT_FALSE(verdict.reason.empty()) << c.name;
        }
    }
    // A file that does not exist is rejected rather than throwing.
    EXPECT_FALSE(
        VerifyModuleFile(scratch.path() / "absent", signature, publisher.public_key, "2018.5.0.1", "2018.5.0.0").accepted);
}

TEST(ModuleSignature, KeysAndSignaturesAreHexadecimalTexts) {
    const PublisherKeyTexts keys = GeneratePublisherKeys();
    // As hexadecimal text, 128 characters hold 64 bytes and 64 characters hold 32 bytes.
    EXPECT_EQ(keys.secret_key.size(), 128u);
    EXPECT_EQ(keys.public_key.size(), 64u);
    EXPECT_EQ(PublicKeyOfSecret(keys.secret_key), keys.public_key);
    // Whitespace around the key text is ignored, but a key with two characters cut off is refused.
    EXPECT_TRUE(ParsePublicKey(" " + keys.public_key + "\r\n"));
    EXPECT_FALSE(ParsePublicKey(keys.public_key.substr(2)));
    // Signing with the public key text in place of the secret throws.
    EXPECT_THROW(SignBytes("x", keys.public_key), Error);
    EXPECT_EQ(SignBytes("x", keys.secret_key).size(), 128u);
}

class ReplaceTest : public ::testing::Test {
protected:
    // The executable starts with mode 0750, so the test can check that the replacement inherits
    // it.
    void SetUp() override {
        WriteFile(executable_, "old program");
        fs::permissions(executable_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        WriteFile(replacement_, "new program");
    }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app_)) names.push_back(entry.path().filename().string());
        return names;
    }

    // Members initialize in declaration order, so scratch_ must come first: every path below is
    // built from it.
    ScratchFolder scratch_;
    fs::path app_ = scratch_.path() / "app";
    fs::path executable_ = app_ / "qelvaro";
    fs::path replacement_ = scratch_.path() / "tmp" / "qelvaro";
};

TEST_F(ReplaceTest, TheVerifiedFileTakesTheExecutablesPlaceAndRunBits) {
    // The digest passed is that of the expected contents. The call re-checks the file against it
    // before it moves anything.
    ReplaceExecutableFile(replacement_, DigestOf("new program"), executable_);
    EXPECT_EQ(ReadFile(executable_), "new program");
    EXPECT_EQ(fs::status(executable_).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(replacement_));
    // The replaced build stays beside it, to go back to.
    EXPECT_EQ(ReadFile(app_ / "qelvaro.previous"), "old program");
    auto entries = FolderEntries();
    std::sort(entries.begin(), entries.end());
    // After a successful replace, the app folder holds only the new program and its backup, with
    // no temporary names left over.
    EXPECT_EQ(entries, (std::vector<std::string>{"qelvaro", "qelvaro.previous"}));
}

TEST_F(ReplaceTest, AFileChangedAfterItsCheckOrMissingReplacesNothing) {
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    // The three cases are: the contents no longer match the digest, the file is gone, or the
    // replacement is a symbolic link, here pointing back at the executable itself.
    const Case cases[] = {
        {"changed after the check", [this] { WriteFile(replacement_, "tampered program"); }},
        {"missing", [this] { fs::remove(replacement_); }},
        {"a link", [this] {
             fs::remove(replacement_);
             fs::create_symlink(executable_, replacement_);
         }},
    };
    for (const auto& c : cases) {
        // The file is recreated each round, because an earlier case may have removed it or
        // replaced it with a link.
        WriteFile(replacement_, "new program");
        c.before();
        EXPECT_THROW(ReplaceExecutableFile(replacement_, DigestOf("new program"), executable_), Error) << c.name;
        EXPECT_EQ(ReadFile(executable_), "old program") << c.name;
        // A refused replace creates no backup and no other entry beside the executable.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"qelvaro"}) << c.name;
        // The error_code overload keeps the cleanup from throwing when the file is already gone.
        std::error_code ignored;
        fs::remove(replacement_, ignored);
    }
}

TEST_F(ReplaceTest, APlanThatFailsRemovesTheDownloadAndDoesNotRestart) {
    // The plan carries a digest that cannot match "new program", so completing it must fail.
    PlanRestart({replacement_, DigestOf("something else"), executable_, {"qelvaro"}, "2018.5.0.1"});
    // The result holds the failure text when the plan fails and is empty when nothing was planned.
    // Either way the plan is cleared and the download is deleted.
    const auto failure = CompletePlannedRestart();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
    EXPECT_FALSE(PlannedRestart());
    EXPECT_FALSE(fs::exists(replacement_));
    EXPECT_EQ(ReadFile(executable_), "old program");
    EXPECT_FALSE(CompletePlannedRestart()) << "nothing planned: nothing to do";
}

TEST_F(ReplaceTest, TheShutdownSaysWhyAPlannedRestartFailedAndReturns) {
    PlanRestart({replacement_, DigestOf("something else"), executable_, {"qelvaro"}, "2018.5.0.1"});
    ::testing::internal::CaptureStderr();
    // The shutdown prints the failure reason and returns instead of ending the process. A second
    // shutdown with nothing planned prints nothing.
    FinishShutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "升级未完成：下载的文件在验证后被改动，不予替换\n");
    EXPECT_FALSE(PlannedRestart());
    EXPECT_EQ(ReadFile(executable_), "old program");
    ::testing::internal::CaptureStderr();
    FinishShutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing planned: nothing to say";
}

TEST(ReplaceAndRestart, AMissingFileDoesNothing) {
    HeadlessEventQueue events;
    Upgrader upgrade(events);
    bool before_restart = false, terminated = false;
    upgrade.before_restart = [&] { before_restart = true; };
    upgrade.request_shutdown = [&] { terminated = true; };
    ScratchFolder scratch;
    // A missing path and a folder both return false before either hook runs and without recording
    // a plan.
    EXPECT_FALSE(upgrade.ReplaceAndRestart(scratch.path() / "absent", FileDigest{}, "2018.5.0.1"));
    EXPECT_FALSE(upgrade.ReplaceAndRestart(scratch.path(), FileDigest{}, "2018.5.0.1"));  // a folder is no file
    EXPECT_FALSE(before_restart);
    EXPECT_FALSE(terminated);
    EXPECT_FALSE(PlannedRestart());
}

TEST(ReplaceAndRestart, AnExistingFileCallsBeforeRestartThenPlansAndAsksForShutdown) {
    HeadlessEventQueue events;
    Upgrader upgrade(events);
    std::vector<std::string> order;
    // The hooks record their order and what they see: before_restart runs before the plan exists,
    // request_shutdown runs after it is recorded.
    upgrade.before_restart = [&] {
        order.push_back("before restart");
        EXPECT_FALSE(PlannedRestart());
    };
    upgrade.request_shutdown = [&] {
        order.push_back("terminate");
        EXPECT_TRUE(PlannedRestart());
    };
    ScratchFolder scratch;
    WriteFile(scratch.path() / "qelvaro", "new");
    EXPECT_TRUE(upgrade.ReplaceAndRestart(scratch.path() / "qelvaro", DigestOf("new"), "2018.5.0.1"));
    EXPECT_EQ(order, (std::vector<std::string>{"before restart", "terminate"}));
    const auto plan = PlannedRestart();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->replacement, scratch.path() / "qelvaro");
    // The plan targets the running program and reuses its own arguments.
    EXPECT_EQ(plan->executable, RunningExecutablePath());
    EXPECT_EQ(plan->arguments, ProgramArguments());
    // Cancels the plan so that the test process's own shutdown cannot replace its executable.
    CancelPlannedRestart();  // this test program must not replace itself
}

}  // namespace
}  // namespace qelvaro::upgrade
