/*
 * Separates a thread's forced unwind from ordinary exceptions, and reads the process id.
 */
#include <cxxabi.h>
#include <unistd.h>

#include "common/Backend.h"

namespace Corvane::Wexel::Vela::Backend {

void PassThreadExit() {
    try {
        // Outside a handler this calls std::terminate.
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

unsigned long CurrentProcessId() noexcept {
    return static_cast<unsigned long>(getpid());
}

}  // namespace Corvane::Wexel::Vela::Backend
