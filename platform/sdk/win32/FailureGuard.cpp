#include "sdk/FailureGuard.h"

#include <windows.h>

#include <excpt.h>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// A Windows thread ends without unwinding through the guard's catch blocks: nothing to pass.
void PassThreadExit() {}

#if defined(_MSC_VER)

bool RunGuarded(void (*block)(void*), void* context) {
    __try {
        return RunCatching(block, context);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return false;
    }
}

#else

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

// Accepts every exception code: processor faults and raised exceptions alike end the block.
extern "C" LONG VelaSdkGuardFilter(EXCEPTION_POINTERS*, void*) {
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

namespace {

// The outer layer for g++, which has no __try: __try1/__except1 attach the system's C handler
// with the filter above to this function's code between them. The flag must be volatile (the
// optimiser would otherwise assume it is true after the call), nothing in this function may
// have a destructor (g++ would install its own handler in place of the filter), and only one
// such function may live in a translation unit (its labels are fixed).
__attribute__((noinline, noclone)) bool StructuredLayer(void (*block)(void*), void* context) {
    volatile bool completed = false;
    __try1(VelaSdkGuardFilter) completed = RunCatching(block, context);
    __except1 return completed;
}

}  // namespace

bool RunGuarded(void (*block)(void*), void* context) {
    return StructuredLayer(block, context);
}

#endif

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
