#include "sdk/FailureGuard.h"

#include <malloc.h>
#include <windows.h>

#include <excpt.h>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

namespace {

// After a contained stack overflow the thread's guard page is gone: without it the next
// overflow on this thread finds no page to fault on and the process ends. Re-arming it is
// only possible once the stack has unwound, that is here, after the outer layer.
void RearmAfterStackOverflow(unsigned long code) {
    if (code == EXCEPTION_STACK_OVERFLOW) {
        _resetstkoflw();
    }
}

}  // namespace

#if defined(_MSC_VER)

namespace {

// The outer layer for MSVC. Not noexcept and out of line: in a noexcept function the
// compiler's own terminate scope encloses the __try, and a processor fault ends the process
// instead of reaching the __except.
__declspec(noinline) bool StructuredLayer(void (*block)(void*), void* context) {
    unsigned long code = 0;
    __try {
        return RunCatching(block, context);
    } __except (code = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
    }
    RearmAfterStackOverflow(code);
    return false;
}

}  // namespace

#else

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

// Accepts every exception code: processor faults and raised exceptions alike end the block.
// The code goes to the thread's fault slot, read once the stack has unwound.
extern "C" LONG VelaSdkGuardFilter(EXCEPTION_POINTERS* pointers, void*);

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

namespace {

// One slot per thread, without a C++ thread_local: those may allocate on first use, and the
// filter may run with a page of stack left.
const DWORD faultSlot = TlsAlloc();

}  // namespace

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

extern "C" LONG VelaSdkGuardFilter(EXCEPTION_POINTERS* pointers, void*) {
    using Corvane::Wexel::Vela::SDK::Core::Platform::faultSlot;
    if (faultSlot != TLS_OUT_OF_INDEXES) {
        TlsSetValue(faultSlot, reinterpret_cast<void*>(static_cast<ULONG_PTR>(
                                   pointers->ExceptionRecord->ExceptionCode)));
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

namespace {

// The outer layer for g++, which has no __try: __try1/__except1 attach the system's C handler
// with the filter above to this function's code between them; a fault resumes after
// __except1, as does a normal return. The flags must be volatile (the optimiser would
// otherwise assume that the call returned), nothing in this function may have a destructor
// (g++ would install its own handler in place of the filter), and only one such function may
// live in a translation unit (its labels are fixed). clang for this target reads the same
// directives; it has no noclone, and makes no clones of a function kept out of line.
#if defined(__clang__)
#define VELA_GUARD_OUT_OF_LINE __attribute__((noinline))
#else
#define VELA_GUARD_OUT_OF_LINE __attribute__((noinline, noclone))
#endif
VELA_GUARD_OUT_OF_LINE bool StructuredLayer(void (*block)(void*), void* context) {
    volatile bool completed = false;
    volatile bool returned = false;
    __try1(VelaSdkGuardFilter) completed = RunCatching(block, context);
    returned = true;
    __except1 if (!returned && faultSlot != TLS_OUT_OF_INDEXES) {
        RearmAfterStackOverflow(
            static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(TlsGetValue(faultSlot))));
    }
    return completed;
}

}  // namespace

#endif

bool RunGuarded(void (*block)(void*), void* context) {
    return StructuredLayer(block, context);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
