#include <cxxabi.h>

#include "common/Backend.h"

namespace Corvane::Wexel::Vela::Backend {

void PassThreadExit() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace Corvane::Wexel::Vela::Backend
