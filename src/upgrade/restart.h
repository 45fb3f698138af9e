#pragma once
// Replacing the running executable with a verified file and starting it again.
//
// The replacement is planned while the program runs and carried out at its very end, after the
// normal shutdown: the file is copied into the executable's folder under a temporary name, checked
// against the digest taken when its signature was verified, given the old file's permission bits
// and renamed over the executable in one step; the build it replaces stays beside it as
// "<name>.previous". Then the executable starts again in this process with the arguments it was
// started with.
//
// Going back when the new build does not start: before the new build is started, a small watcher
// process is left behind holding one end of a pipe whose other end the new build inherits (its
// number in QELVARO_UPGRADE_STARTED_FD). A build that has come up says so with ConfirmStarted. If
// the pipe closes before that (the new build could not be started, or died on its way up), the
// watcher puts "<name>.previous" back in place and starts it with the same arguments and
// QELVARO_UPGRADE_REVERTED=<the version that failed>, which that start reports and remembers
// (RevertedVersion). Every build that can be installed must therefore call ConfirmStarted once it
// runs; the watcher gives up watching after kStartWatchLimit.
#include <chrono>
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
    std::string version;                // the new build's version, for the way back
};

inline constexpr std::chrono::seconds kStartWatchLimit{120};

// The file the replaced build is kept in: "<executable>.previous".
std::filesystem::path PreviousBuildPath(const std::filesystem::path& executable);

// Nothing when a new file can be put in place of `executable` (a file can be made in its folder
// and the executable is a regular file, and it was not installed by a package: see
// InstalledDefaultsFor in core/settings.h); else the reason, for the user. Asked before anything is
// downloaded. Never throws.
std::optional<std::string> ReplacementRefused(const std::filesystem::path& executable);

// Tells the watcher left by the restart that this build has come up (see above); nothing when
// the program was not started by an upgrade. Call once the program runs. Never throws.
void ConfirmStarted();

// When this start is the way back from a new build that did not start, that build's version
// (read once: later calls answer nothing). Never throws.
std::optional<std::string> RevertedVersion();

// The arguments the running process was started with (argv[0] first). Never throws.
std::vector<std::string> ProgramArguments();

// Records the plan for the end of the process (a later plan replaces an earlier one).
void PlanRestart(RestartPlan plan);
std::optional<RestartPlan> PlannedRestart();
void CancelPlannedRestart();

// Puts `replacement` in place of `executable` atomically if its bytes still have `digest`,
// keeping the replaced file as PreviousBuildPath; the replacement file is removed afterwards. Throws Error and leaves the executable untouched
// when anything fails.
void ReplaceExecutableFile(const std::filesystem::path& replacement, const FileDigest& digest,
                           const std::filesystem::path& executable);

// With a plan, replaces the executable, leaves the watcher and starts the new build in this
// process (does not return then). Returns the reason when the plan failed (the downloaded file is
// removed; when the new build could not be started the watcher starts the previous one), or
// nothing when there was no plan.
std::optional<std::string> CompletePlannedRestart();

// The last step of the normal shutdown, before the program returns from main: carries out a
// planned restart through CompletePlannedRestart; when that fails, says so on standard error
// ("升级未完成：" and the reason) and returns. Standard output and error are flushed.
void FinishShutdown();

}  // namespace qelvaro::upgrade
