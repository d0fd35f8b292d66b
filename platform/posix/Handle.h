#ifndef VELACORE_POSIX_HANDLE_H
#define VELACORE_POSIX_HANDLE_H

// The owner of a file descriptor.

#include <unistd.h>

#include "common/ScopedHandle.h"

namespace Corvane::Wexel::Vela::Posix {

// Negative means none. Close ignores EINTR: Linux has closed the descriptor either way.
struct DescriptorTraits {
    using Type = int;
    static constexpr int kNone = -1;
    static bool IsValid(int fd) noexcept { return fd >= 0; }
    static void Close(int fd) noexcept { ::close(fd); }
};

using UniqueFd = ScopedHandle<DescriptorTraits>;

}  // namespace Corvane::Wexel::Vela::Posix

#endif
