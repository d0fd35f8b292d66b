/*
 * Carries length-framed messages over a connected socket behind an opaque handle. OpenPipe
 * allocates the handle, sending and reading go through it, and ClosePipe ends its life. Both
 * directions share one broken flag, so a failure in either stops later sends and reads.
 */
#include <VelaCore/Communication/Pipes/Utils.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "posix/PipeHandle.h"
#include "posix/PosixPipe.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

namespace {
// Null and the all-ones value both mean no pipe; anything else is cast unchecked and must point to
// a live PipeHandle.
Posix::PipeHandle* Open(void* handle) {
    if (handle == nullptr || handle == reinterpret_cast<void*>(~std::uintptr_t{0})) {
        return nullptr;
    }
    return static_cast<Posix::PipeHandle*>(handle);
}
}  // namespace

void* Utils::OpenPipe(const Core::VelaString& name) {
    const int fd = Posix::ConnectPipe(name);
    if (fd < 0) {
        return nullptr;
    }
    auto* handle = new (std::nothrow) Posix::PipeHandle(fd);
    // Without a handle nothing would own the descriptor, so it is closed here and the caller gets
    // null.
    if (handle == nullptr) {
        close(fd);
    }
    return handle;
}

bool Utils::SendMessageW(void* handle, const Core::VelaString& message) {
    Posix::PipeHandle* pipe = Open(handle);
    if (pipe == nullptr || pipe->broken.load(std::memory_order_relaxed)) {
        return false;
    }
    if (!Posix::WriteFrame(pipe->fd, message.c_str(), message.length())) {
        // A frame cut short leaves the stream out of step: nothing more can be sent on it.
        pipe->broken.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

Core::VelaString Utils::ReadMessage(void* handle) {
    Posix::PipeHandle* pipe = Open(handle);
    if (pipe == nullptr) {
        throw std::runtime_error("pipe is not open");
    }
    if (pipe->broken.load(std::memory_order_relaxed)) {
        throw std::runtime_error("pipe is broken");
    }
    Core::VelaString message;
    try {
        if (pipe->reader.Next(message) == Posix::FrameReader::Result::kClosed) {
            throw std::runtime_error("pipe closed by the peer");
        }
    } catch (...) {
        // The peer's orderly close lands here too, so a later SendMessageW returns false without
        // touching the socket.
        pipe->broken.store(true, std::memory_order_relaxed);
        throw;
    }
    return message;
}

void Utils::ClosePipe(void* handle) {
    if (Posix::PipeHandle* pipe = Open(handle)) {
        close(pipe->fd);
        delete pipe;
    }
}

// Ends traffic both ways but keeps descriptor and handle, so ClosePipe is still needed to free
// them.
void Utils::ShutdownPipe(void* handle) {
    if (Posix::PipeHandle* pipe = Open(handle)) {
        shutdown(pipe->fd, SHUT_RDWR);
    }
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes
