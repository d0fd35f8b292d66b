#include <windows.h>

#include <cstdint>
#include <new>

#include "common/Backend.h"
#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Backend {

// A manual-reset event, signalled while the signal is set.
struct ReadySignal {
    Win32::UniqueHandle event;
};

ReadySignal* NewReadySignal() noexcept {
    Win32::UniqueHandle event = Win32::NewEvent();
    if (!event) {
        return nullptr;
    }
    auto* signal = new (std::nothrow) ReadySignal;
    if (signal != nullptr) {
        signal->event = std::move(event);
    }
    return signal;
}

void SetReady(ReadySignal& signal) noexcept {
    SetEvent(signal.event.get());
}

void ClearReady(ReadySignal& signal) noexcept {
    ResetEvent(signal.event.get());
}

std::intptr_t ReadyHandle(const ReadySignal& signal) noexcept {
    return reinterpret_cast<std::intptr_t>(signal.event.get());
}

void CloseReadySignal(ReadySignal* signal) noexcept {
    delete signal;
}

}  // namespace Corvane::Wexel::Vela::Backend
