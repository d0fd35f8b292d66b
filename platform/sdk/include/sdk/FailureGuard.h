#ifndef VELASDK_PLATFORM_FAILUREGUARD_H
#define VELASDK_PLATFORM_FAILUREGUARD_H

#include <utility>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// Runs block(context) inside two layers of containment: the inner layer catches
// std::exception by reference, the outer layer everything else (on Windows also processor
// faults, through structured exception handling). Returns true when the block completed.
// Destructors between a processor fault and the guard do not run: whatever those frames held
// stays held (a lock stays locked, memory and strings leak), and the block's own state may be
// half changed. After a stack overflow the thread's guard page is put back, so that a later
// overflow on the same thread is contained too. The C library's unwinding of a cancelled or
// exiting thread (POSIX) is let through, which is why this is not noexcept.
bool RunGuarded(void (*block)(void*), void* context);

// The two C++ layers alone, the same on every system; each system's RunGuarded wraps them in
// its outer layer. Defined in a file of its own, so that it stays out of line: the Windows outer
// layer must hold no object with a destructor and no try block of its own. Not noexcept, so that
// a processor fault passes through it to that outer layer.
bool RunCatching(void (*block)(void*), void* context);

// The SDK's failure guard: runs `block` and reports whether it completed. Whatever it throws
// or raises ends it and goes no further, but for a thread's cancellation or exit.
template <class Block>
bool FailureGuard(Block&& block) {
    using B = std::remove_reference_t<Block>;
    return RunGuarded([](void* context) { (*static_cast<B*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(&block)));
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

#endif
