#pragma once
// libsodium's one-time start-up, safe from any thread.

namespace qelvaro::upgrade {

// Initialises libsodium once; throws Error when it cannot (no usable random source).
void EnsureSodium();

}  // namespace qelvaro::upgrade
