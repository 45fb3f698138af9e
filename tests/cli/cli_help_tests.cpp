// qelvaro-cli --help and <命令> --help: Chinese help on stdout, exit 0, nothing run.
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace qelvaro {
namespace {

class CliHelp : public CliTest {};

// Every verb with the flags it accepts (besides the common ones every verb takes).
const struct {
    const char* verb;
    // Only the verb's own flags are listed here. The flags every verb takes are listed in
    // `kCommonFlags`.
    std::vector<const char*> flags;
} kVerbs[] = {
    {"history", {"--start", "--end"}},
    {"analyse", {"--name", "--start", "--min", "--max", "--trace", "--date"}},
    {"universe", {}},
    {"screen", {"--JGA", "--JGB", "--ZFA", "--ZFB", "--MDA", "--MDB", "--SZA", "--SZB", "--LB", "--HS", "--board",
                "--export", "--date"}},
    {"table", {"--date"}},
    {"sources", {"--code"}},
    {"sync", {"--since", "--codes", "--board"}},
    {"store", {}},
    {"backtest", {"--start", "--end", "--board", "--codes", "--report"}},
    {"chart", {"--start", "--out", "--size", "--date"}},
};
const char* const kCommonFlags[] = {"--config", "--demo", "--source", "--no-store", "--help"};

// Each verb is run with both `--help` and `-h` placed after `--demo`. The settings path points at
// a missing file, and the check at the end confirms that help leaves it uncreated.
TEST_F(CliHelp, EveryVerbTellsItsPurposeEachFlagAndAnExample) {
    for (const auto& [verb, flags] : kVerbs) {
        // -h as well, and after other arguments: the help alone, no settings file read or written.
        for (const std::string& args : {std::string(verb) + " --help", std::string(verb) + " --demo -h"}) {
            const Outcome outcome = Run(args + " --config '" + (dir_ / "none.ini").string() + "'");
            EXPECT_EQ(outcome.exit_code, 0) << args << ": " << outcome.err;
            const std::string& help = outcome.out;
            // The help must begin with "qelvaro-cli <verb>：".
            EXPECT_EQ(help.rfind(std::string("qelvaro-cli ") + verb + "：", 0), 0u) << args << ":\n" << help;
            for (const char* told : {"用法：", "示例：\n  qelvaro-cli "}) {
                EXPECT_NE(help.find(told), std::string::npos) << args << " lacks " << told << ":\n" << help;
            }
            EXPECT_NE(help.find(std::string("示例：\n  qelvaro-cli ") + verb), std::string::npos) << help;
            for (const char* flag : flags) {
                // Each flag needs a line of its own, indented two spaces and followed by a space,
                // not just a mention somewhere.
                EXPECT_NE(help.find("\n  " + std::string(flag) + " "), std::string::npos)
                    << args << " has no line for " << flag << ":\n" << help;
            }
            for (const char* flag : kCommonFlags) EXPECT_NE(help.find(flag), std::string::npos) << args << ": " << flag;
            EXPECT_TRUE(outcome.err.empty()) << args << ": " << outcome.err;
            EXPECT_FALSE(fs::exists(dir_ / "none.ini")) << args;
        }
    }
}

// The program's help lists each verb as "  <verb> " along with the common flags.
TEST_F(CliHelp, TheProgramsHelpNamesEveryVerbAndAWrongCommandLineGetsTheUsage) {
    for (const char* flag : {"--help", "-h"}) {
        const Outcome outcome = Run(flag);
        EXPECT_EQ(outcome.exit_code, 0) << flag;
        EXPECT_NE(outcome.out.find("用法："), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("示例："), std::string::npos) << outcome.out;
        for (const auto& v : kVerbs) EXPECT_NE(outcome.out.find(std::string("  ") + v.verb + " "), std::string::npos) << v.verb;
        for (const char* common : kCommonFlags) EXPECT_NE(outcome.out.find(common), std::string::npos) << common;
    }
    // With no arguments, the usage goes to stderr and the exit code is 2.
    const Outcome none = Run("");
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_NE(none.err.find("用法："), std::string::npos) << none.err;
    // An unknown verb exits with 2 even when `--help` is given.
    const Outcome unknown = Run("scan --help");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("未知命令：scan"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace qelvaro
