#pragma once
// The help texts of qelvaro-cli: the program's (`qelvaro-cli --help`) and each verb's
// (`qelvaro-cli <命令> --help`): what the verb does, its usage, one line for each flag, the
// common flags and an example.
#include <string>
#include <string_view>
#include <vector>

namespace qelvaro::cli {

struct VerbFlag {
    const char* flag;  // as typed, with its value's placeholder: "--start yyyy-MM-dd"
    const char* text;
};

struct VerbHelp {
    const char* verb;
    const char* purpose;
    const char* usage;  // after "用法："
    std::vector<VerbFlag> flags;
    const char* example;
};

// The help of every verb, in the order of the program's usage.
const std::vector<VerbHelp>& VerbHelps();

// The help of `verb`; nullptr for a verb that has none.
const VerbHelp* FindVerbHelp(std::string_view verb);

// The verb's help as printed.
std::string VerbHelpText(const VerbHelp& help);

// The program's usage: the verbs and the common flags (after a wrong command line).
std::string ProgramUsage();

// The program's help: what it is for, the usage, examples and where each verb's help is.
std::string ProgramHelp();

}  // namespace qelvaro::cli
