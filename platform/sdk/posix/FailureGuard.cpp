#include "sdk/FailureGuard.h"

#include <cxxabi.h>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// POSIX has no structured exceptions: the C++ layers are the whole guard.
bool RunGuarded(void (*block)(void*), void* context) {
    return RunCatching(block, context);
}

// Thread cancellation and pthread_exit unwind the thread with an exception that must reach the C
// library again, or the process aborts ("exception not rethrown").
void PassThreadExit() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
