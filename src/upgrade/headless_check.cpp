/*
 * Drives the upgrade handlers without a window. It chains a shutdown hook in front of the earlier
 * one and installs two polled timers. It then processes posted events and polls the timers until
 * shutdown is requested, the limit passes, or a SysTimer tick has happened with no check or
 * upgrade running. Finally it restores the hook, detaches the timers and reports whether a restart
 * was planned.
 */
#include "upgrade/headless_check.h"

#include "upgrade/restart.h"
#include "upgrade/timers.h"

namespace qelvaro::upgrade {

bool RunHeadlessUpgradeCheck(TUpgradeHandlers& handlers, HeadlessEventQueue& events, std::chrono::seconds limit) {
    bool terminate = false;
    bool ticked = false;
    auto earlier_hook = handlers.Upgrade.request_shutdown;
    handlers.Upgrade.request_shutdown = [&] {
        terminate = true;
        if (earlier_hook) earlier_hook();
    };
    HeadlessTimer sys_timer(kSysTimerInterval, [&] {
        ticked = true;
        handlers.SysTimerTimer();
    });
    HeadlessTimer sys_timer0(kSysTimer0Interval, [&] { handlers.SysTimer0Timer(); });
    handlers.SetTimers(&sys_timer, &sys_timer0);
    sys_timer.Start();
    sys_timer0.Start();

    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!terminate && std::chrono::steady_clock::now() < give_up) {
        events.WaitForPosted(std::chrono::milliseconds(10));
        events.ProcessPending();
        sys_timer.Poll();
        sys_timer0.Poll();
        // ticked ensures at least one SysTimer tick has run before an idle state counts as
        // finished.
        if (ticked && !handlers.Upgrade.Checking() && handlers.UpgradeInProgress() == 0) break;
    }
    handlers.SetTimers(nullptr, nullptr);
    handlers.Upgrade.request_shutdown = earlier_hook;
    return PlannedRestart().has_value();
}

}  // namespace qelvaro::upgrade
