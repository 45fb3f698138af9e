#pragma once
// The once-per-start upgrade check without a window, for the command line and the tests.
#include <chrono>

#include "upgrade/events.h"
#include "upgrade/upgrade_handlers.h"

namespace qelvaro::upgrade {

// Runs the handlers' message loop with SysTimer (1 s) and SysTimer0 (60 s) until the check has
// run its course or the application was asked to terminate for a restart, at most `limit`.
// DataModuleCreate must have run. Returns true when a restart is planned: the caller then goes
// through its normal shutdown (DataModuleDestroy) and ends with EndProcess, which restarts.
bool RunHeadlessUpgradeCheck(TUpgradeHandlers& handlers, HeadlessEventQueue& events,
                             std::chrono::seconds limit = std::chrono::minutes(2));

}  // namespace qelvaro::upgrade
