#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// POSIX has no structured exceptions: the C++ layers are the whole guard.
bool RunGuarded(void (*block)(void*), void* context) {
    return RunCatching(block, context);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
