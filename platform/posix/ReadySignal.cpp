#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "common/Backend.h"
#include "posix/Handle.h"

namespace Corvane::Wexel::Vela::Backend {

// An eventfd whose counter is non-zero while the signal is set.
struct ReadySignal {
    Posix::UniqueFd fd;
};

ReadySignal* NewReadySignal() noexcept {
    // Non-blocking, so that clearing a signal that is not set returns at once.
    Posix::UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return nullptr;
    }
    auto* signal = new (std::nothrow) ReadySignal;
    if (signal != nullptr) {
        signal->fd = std::move(fd);
    }
    return signal;
}

void SetReady(ReadySignal& signal) noexcept {
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is full, and so readable already.
    while (write(signal.fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ClearReady(ReadySignal& signal) noexcept {
    std::uint64_t count = 0;
    // Reading takes the whole counter; EAGAIN when it was not set.
    while (read(signal.fd.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

std::intptr_t ReadyHandle(const ReadySignal& signal) noexcept {
    return signal.fd.get();
}

void CloseReadySignal(ReadySignal* signal) noexcept {
    delete signal;
}

}  // namespace Corvane::Wexel::Vela::Backend
