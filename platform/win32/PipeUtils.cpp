/*
 * Presents pipe connections to callers as opaque handles: opening gives the caller ownership,
 * sending and reading borrow the handle, and closing deletes it. A failed send or read marks the
 * connection broken, and later sends and reads then refuse it without touching the pipe. Sending
 * reports failure by returning false, reading by throwing.
 */
#include <VelaCore/Communication/Pipes/Utils.h>

#include <windows.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include "win32/WinPipe.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

namespace {

// How long OpenPipe waits when every instance of a running server is taken for a moment.
constexpr DWORD kBusyWaitMs = 1000;

Win32::PipeHandle* Open(void* handle) {
    // Null and the all-ones value (INVALID_HANDLE_VALUE) both count as no pipe.
    if (handle == nullptr || handle == reinterpret_cast<void*>(~std::uintptr_t{0})) {
        return nullptr;
    }
    return static_cast<Win32::PipeHandle*>(handle);
}

}  // namespace

void* Utils::OpenPipe(const Core::VelaString& name) {
    try {
        return Win32::ConnectPipe(name, kBusyWaitMs).release();
    } catch (const std::bad_alloc&) {
        // Only running out of memory becomes null here; other exceptions reach the caller.
        return nullptr;
    }
}

bool Utils::SendMessageW(void* handle, const Core::VelaString& message) {
    Win32::PipeHandle* pipe = Open(handle);
    if (pipe == nullptr || pipe->broken.load(std::memory_order_relaxed)) {
        return false;
    }
    if (!Win32::WriteMessage(*pipe, message.c_str(), message.length())) {
        pipe->broken.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

Core::VelaString Utils::ReadMessage(void* handle) {
    Win32::PipeHandle* pipe = Open(handle);
    if (pipe == nullptr) {
        throw std::runtime_error("pipe is not open");
    }
    if (pipe->broken.load(std::memory_order_relaxed)) {
        throw std::runtime_error("pipe is broken");
    }
    Core::VelaString message;
    try {
        // Thrown inside the try, so a cancelled read also marks the pipe broken.
        if (Win32::ReadMessage(*pipe, nullptr, message) == Win32::ReadResult::kCancelled) {
            throw std::runtime_error("pipe was shut down");
        }
    } catch (...) {
        pipe->broken.store(true, std::memory_order_relaxed);
        throw;
    }
    return message;
}

void Utils::ClosePipe(void* handle) {
    // Deleting null does nothing, so both no-pipe values are accepted.
    delete Open(handle);
}

void Utils::ShutdownPipe(void* handle) {
    if (Win32::PipeHandle* pipe = Open(handle)) {
        SetEvent(pipe->shutdown.get());
    }
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes
