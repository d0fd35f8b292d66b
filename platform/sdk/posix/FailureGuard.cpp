#include "sdk/FailureGuard.h"

#include <exception>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// POSIX has no structured exceptions: the outer layer catches exceptions of every other type.
bool RunGuarded(void (*block)(void*), void* context) noexcept {
    try {
        try {
            block(context);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
