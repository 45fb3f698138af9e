// qelvaro-cli history, run as a separate process against a simulator serving real answers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "core/clock.h"
#include "core/gbk.h"
#include "core/text.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro {
namespace {

class CliHistory : public CliTest {};

// What the history records of a real answer must be: the answer decoded, header dropped,
// apostrophes removed, "None" read as 0, the total market value (not requested) left out, and
// only the days with 14 fields and a close other than 0 kept.
StringList ExpectedRecords(const std::string& gbk_file) {
    StringList lines;
    // The corpus file is GBK-encoded, so it is converted first to compare with the program's UTF-8
    // output.
    SetListText(lines, GbkToUtf8(gbk_file));
    StringList records;
    StringList fields;
    // Index 0 is the header, so the loop starts at 1; a file with only a header yields no records.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SplitText(lines[i], ",", fields);
        // A row whose field count is not 15 is skipped before any of its cells is read, so it
        // never reaches the expected list.
        if (fields.size() != 15) continue;
        std::string record;
        for (std::size_t f = 0; f < 15; ++f) {
            if (f == 13) continue;  // 总市值
            std::string cell = fields[f];
            // Only one leading apostrophe is removed; for example "'600789" becomes "600789".
            if (cell.starts_with("'")) cell.erase(0, 1);
            if (cell == "None") cell = "0";
            record += (record.empty() ? "" : ",") + cell;
        }
        // The close is field 3. A day whose close is "0.0" or "None" is dropped, which is why a
        // code suspended all year gives an empty list.
        if (fields[3] != "0.0" && fields[3] != "None") records.push_back(record);
    }
    return records;
}

TEST_F(CliHistory, LoadsARealHistoryServedByTheSimulator) {
    const fs::path corpus = fs::path(QELVARO_CORPUS_DIR) / "daily_history" / "charlienew_Finance_2017";
    // Skips rather than fails, so the test runs only where the corpus directory is present.
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // 600789 has a regular year; 600145 was suspended all year; 603444 was listed in January.
    for (const std::string code : {"600789", "600145", "603444"}) {
        // Each code's file is copied into the same market folder, so the folder grows with each
        // pass; overwrite_existing lets a rerun in the same directory succeed.
        fs::copy_file(corpus / (code + ".csv"), dir_ / "market" / (code + ".csv"), fs::copy_options::overwrite_existing);
        // The simulator is rebuilt inside the loop so that it loads the file just copied, and the
        // settings are rewritten to point at its BaseUrl.
        sim::MarketSimulator simulator(sim::LoadMarketFolder(dir_ / "market", std::chrono::year{2018} / 1 / 6));
        simulator.Start();
        WriteConfig(simulator.BaseUrl());

        const Outcome outcome = Run("history " + code + " --start 20170101 --end 20171231 " + Config());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        StringList printed;
        SetListText(printed, outcome.out);
        // The expected list comes from the same corpus file, so the test checks the parsing rules
        // rather than fixed figures.
        const StringList expected = ExpectedRecords(ReadFile(corpus / (code + ".csv")));
        EXPECT_EQ(printed, expected) << code;
        // These checks guard the comparison itself. For 600789 it must cover more than 200 days,
        // and for 600145 both sides must be empty.
        if (code == "600789") {
            EXPECT_GT(expected.size(), 200u);
        }
        if (code == "600145") {
            EXPECT_TRUE(expected.empty());
        }
    }
}

TEST_F(CliHistory, DefaultRangeRunsFromTwoMonthsBeforeTheStartDateToToday) {
    sim::MarketSimulator simulator(sim::GenerateSyntheticMarket(5, 3, 400, std::chrono::year{2018} / 5 / 12));
    simulator.Start();
    WriteConfig(simulator.BaseUrl());
    // QSRQ=2018-03-31 is appended under [RXGOPT]. The range expected below starts about two months
    // earlier, near 2018-01-31.
    std::ofstream(dir_ / "ConSetIni.DLL", std::ios::app) << "[RXGOPT]\nQSRQ=2018-03-31\n";
    const std::string code = simulator.market().stocks().front().code;
    const Outcome outcome = Run("history " + code + " " + Config(), "2018-05-12T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    StringList printed;
    SetListText(printed, outcome.out);
    ASSERT_FALSE(printed.empty());
    // The first printed line is the newest day. With the run's time a Saturday, 2018-05-12, that
    // day is at the latest 2018-05-11.
    EXPECT_LE(printed.front().substr(0, 10), "2018-05-11");
    // The last line is the oldest day. It must fall between 2018-01-31 and 2018-02-05, which
    // leaves slack for days without trading.
    EXPECT_GE(printed.back().substr(0, 10), "2018-01-31");
    EXPECT_LE(printed.back().substr(0, 10), "2018-02-05");
}

TEST_F(CliHistory, BadArgumentsExitWithTwoAndSayWhyInChinese) {
    // Each set fails in a different way: no code, a five-digit code, month 13, --end without a
    // value, an unknown option, a non-numeric code, an unknown command.
    for (const char* args : {"history", "history 60000", "history 600000 --start 20171332", "history 600000 --end",
                             "history 600000 --bogus", "history abcdef", "nonsense"}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.exit_code, 2) << args;
        // Empty stdout means a refused run prints no partial records.
        EXPECT_TRUE(outcome.out.empty()) << args;
        // Either message counts, because an unknown command is reported differently from a bad
        // argument.
        const bool says_why = outcome.err.find("参数错误") != std::string::npos ||
                              outcome.err.find("未知命令") != std::string::npos;
        EXPECT_TRUE(says_why)
            << args << ": " << outcome.err;
    }
}

TEST_F(CliHistory, MissingHostsAreNamedAndTheLoadComesBackEmpty) {
    // The hosts are empty and both the list and history sources are set to legacy. The run must
    // still exit 0 with no output, naming the HISTORY key and the [HOSTS] section.
    std::ofstream(dir_ / "ConSetIni.DLL") << "[HOSTS]\nQUOTE=\nHISTORY=\nREALTIME=\n[SOURCES]\nLIST=legacy\nHISTORY=legacy\n";
    const Outcome outcome = Run("history 600000 " + Config());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(outcome.out.empty());
    EXPECT_NE(outcome.err.find("HISTORY"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("[HOSTS]"), std::string::npos) << outcome.err;
}

TEST_F(CliHistory, DemoMarketAnswersWithoutAnySettings) {
    // --config names a file that is never created, so --demo has to answer with no settings at all
    // and leave stderr empty.
    const Outcome outcome = Run("history 600000 --demo --config '" + (dir_ / "none.ini").string() + "'",
                                "2018-05-12T10:00:00");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
}

TEST_F(CliHistory, ASettingsFileOthersCanReadWithTheUpgradeSecretsIsToldOnStderr) {
    const fs::path settings = dir_ / "ConSetIni.DLL";
    // The file holds a password under [UPGRADE] and is made readable by group and others. The
    // warning must appear without echoing the password.
    std::ofstream(settings) << "[UPGRADE]\nPASSWORD=secret-of-the-user\n";
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    const Outcome readable = Run("history 600000 --demo " + Config(), "2018-05-12T10:00:00");
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_NE(readable.err.find("可被其他用户读取"), std::string::npos) << readable.err;
    EXPECT_EQ(readable.err.find("secret-of-the-user"), std::string::npos);

    // Once the file is owner-only, the same run must print nothing on stderr, which shows the
    // warning depends only on the permissions.
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    const Outcome own = Run("history 600000 --demo " + Config(), "2018-05-12T10:00:00");
    EXPECT_TRUE(own.err.empty()) << own.err;
}

}  // namespace
}  // namespace qelvaro
