#include <windows.h>

#include "common/Backend.h"

namespace Corvane::Wexel::Vela::Backend {

// A Windows thread ends without unwinding through the caller's catch blocks: nothing to pass.
void PassThreadExit() {}

unsigned long CurrentProcessId() noexcept {
    return GetCurrentProcessId();
}

}  // namespace Corvane::Wexel::Vela::Backend
