#include "sdk/FailureGuard.h"

#include <exception>

#include <VelaCore/Core/Thread.h>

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
        Vela::Core::Thread::PassThreadExit();
        return false;
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
