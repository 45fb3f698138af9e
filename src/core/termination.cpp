/*
 * Blocks SIGINT and SIGTERM in the calling thread so that the later sigwait receives them as an
 * ordinary return instead of running a handler.
 */
#include "core/termination.h"

#include <csignal>
#include <pthread.h>

namespace qelvaro {

sigset_t BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}

void WaitForTermination(const sigset_t& signals) {
    int signal = 0;
    sigwait(&signals, &signal);
}

}  // namespace qelvaro
