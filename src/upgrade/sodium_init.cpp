/*
 * A function-local static runs sodium_init once, thread-safely, and every later call throws again
 * if that one run failed.
 */
#include "upgrade/sodium_init.h"

#include <sodium.h>

#include "core/error.h"

namespace qelvaro::upgrade {

void EnsureSodium() {
    static const int state = sodium_init();
    if (state < 0) throw Error("无法初始化加密库");
}

}  // namespace qelvaro::upgrade
