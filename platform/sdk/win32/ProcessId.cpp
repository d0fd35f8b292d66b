/*
 * Asks Windows for the id at each call, keeping no copy.
 */
#include "sdk/ProcessId.h"

#include <windows.h>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

unsigned long CurrentProcessId() noexcept {
    return GetCurrentProcessId();
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
