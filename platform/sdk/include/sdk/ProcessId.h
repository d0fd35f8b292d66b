#ifndef VELASDK_PLATFORM_PROCESSID_H
#define VELASDK_PLATFORM_PROCESSID_H

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// The calling process's id. A call that a thread of another process had in progress (the parent
// of a forked child) has no thread in this one that could ever end it. Never blocks or throws.
unsigned long CurrentProcessId() noexcept;

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

#endif
