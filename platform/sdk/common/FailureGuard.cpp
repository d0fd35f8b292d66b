/*
 * Turns a block's exceptions into a false result, except those PassThreadExit rethrows.
 */
#include "sdk/FailureGuard.h"

#include <exception>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

bool RunCatching(void (*block)(void*), void* context) {
    try {
        try {
            block(context);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    } catch (...) {
        // Returns for an ordinary exception, and the block then counts as failed.
        PassThreadExit();
        return false;
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
