#pragma once
// Replacing the running executable with a verified file and starting it again.
//
// The replacement is planned while the program runs and carried out at its very end, after the
// normal shutdown: the file is copied into the executable's folder under a temporary name, checked
// against the digest taken when its signature was verified, given the old file's permission bits
// and renamed over the executable in one step; then the executable starts again in this process
// with the arguments it was started with.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "upgrade/signature.h"

namespace qelvaro::upgrade {

struct RestartPlan {
    std::filesystem::path replacement;  // the verified file (removed when it has been put in place)
    FileDigest digest{};                // what its bytes must still be
    std::filesystem::path executable;   // the file it replaces
    std::vector<std::string> arguments; // argv, the program's name first
};

// The arguments the running process was started with (argv[0] first). Never throws.
std::vector<std::string> ProgramArguments();

// Records the plan for the end of the process (a later plan replaces an earlier one).
void PlanRestart(RestartPlan plan);
std::optional<RestartPlan> PlannedRestart();
void CancelPlannedRestart();

// Puts `replacement` in place of `executable` atomically if its bytes still have `digest`;
// the replacement file is removed afterwards. Throws Error and leaves the executable untouched
// when anything fails.
void ReplaceExecutableFile(const std::filesystem::path& replacement, const FileDigest& digest,
                           const std::filesystem::path& executable);

// With a plan, replaces the executable and starts it again in this process (does not return
// then). Returns the reason when the plan failed (the downloaded file is removed), or nothing
// when there was no plan.
std::optional<std::string> CompletePlannedRestart();

// The last step of the normal shutdown, before the program returns from main: carries out a
// planned restart through CompletePlannedRestart; when that fails, says so on standard error
// ("升级未完成：" and the reason) and returns. Standard output and error are flushed.
void FinishShutdown();

}  // namespace qelvaro::upgrade
