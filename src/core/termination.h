#pragma once
// Servers that run until they are told to stop (SIGINT or SIGTERM).
#include <signal.h>

namespace qelvaro {

// Blocks SIGINT and SIGTERM for this thread and every thread it starts afterwards, and ignores
// SIGPIPE, so that WaitForTermination takes them synchronously. Call before any thread starts.
sigset_t BlockTerminationSignals();

// Returns when SIGINT or SIGTERM arrives.
void WaitForTermination(const sigset_t& signals);

}  // namespace qelvaro
