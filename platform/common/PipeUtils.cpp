#include <VelaCore/Communication/Pipes/Utils.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <VelaCore/Core/Thread.h>

#include "common/Backend.h"
#include "common/PipeHandle.h"
#include "common/Trace.h"
#include "common/Utf8.h"

namespace Corvane::Wexel::Vela {

namespace Pipes {

// The NUL test runs before the strcmp calls, which would otherwise see only the part of the name
// in front of the NUL.
bool IsValidPipeName(const Core::VelaString& name) noexcept {
    const char* text = name.c_str();
    const std::size_t length = name.length();
    return length != 0 && std::memchr(text, '\0', length) == nullptr &&
           std::memchr(text, '/', length) == nullptr &&
           std::memchr(text, '\\', length) == nullptr && std::strcmp(text, ".") != 0 &&
           std::strcmp(text, "..") != 0 &&
           Utf8::IsValid(reinterpret_cast<const unsigned char*>(text), length);
}

void ThrowClosed() {
    throw PipeError("pipe closed by the peer", PipeError::Outcome::kClosed);
}
void ThrowCutShort() {
    throw PipeError("pipe closed in the middle of a message");
}
void ThrowTooLarge() {
    VELA_TRACE_LINE("refused a frame over the 64 MiB cap");
    throw PipeError("pipe message larger than 64 MiB");
}
void ThrowWoken() {
    throw PipeError("pipe was shut down", PipeError::Outcome::kWoken);
}
void ThrowNotOpen() {
    throw PipeError("pipe is not open");
}
void ThrowBroken() {
    throw PipeError("pipe is broken");
}
void ThrowTimedOut() {
    throw PipeError("pipe exchange timed out", PipeError::Outcome::kTimedOut);
}
void ThrowReadFailed(const std::string& systemText) {
    throw PipeError("pipe read failed: " + systemText);
}

void* NewHandle(Backend::Pipe* pipe) noexcept {
    if (pipe == nullptr) {
        return nullptr;
    }
    // The nothrow form lets a failure be handled here, where the pipe can still be closed; an
    // exception leaving this noexcept function would end the process.
    auto* handle = new (std::nothrow) PipeHandle(pipe);
    if (handle == nullptr) {
        Backend::ClosePipe(pipe);
    }
    return handle;
}

}  // namespace Pipes

namespace Communication::Pipes {

namespace {
// How long OpenPipe waits when every instance of a running server is taken for a moment.
constexpr unsigned kBusyWaitMs = 1000;
}  // namespace

using Vela::Pipes::HandleOf;
using Vela::Pipes::PipeHandle;

void* Utils::OpenPipe(const Core::VelaString& name) {
    void* handle = nullptr;
    Open(name, handle);
    return handle;
}

Utils::Outcome Utils::Open(const Core::VelaString& name, void*& handle) {
    handle = nullptr;
    if (!Vela::Pipes::IsValidPipeName(name)) {
        VELA_TRACE_LINE("pipe %s: not a valid pipe name", name.c_str());
        return Outcome::kNotFound;
    }
    Backend::Pipe* pipe = nullptr;
    const Outcome outcome = Backend::OpenPipe(name, kBusyWaitMs, pipe);
    if (outcome != Outcome::kDone) {
        return outcome;
    }
    handle = Vela::Pipes::NewHandle(pipe);
    if (handle == nullptr) {
        VELA_TRACE_LINE("pipe %s: no memory for its handle", name.c_str());
        return Outcome::kNoResources;
    }
    return Outcome::kDone;
}

Core::VelaString Utils::PipeLocation(const Core::VelaString& name) {
    std::string location;
    if (!Backend::PipeLocation(name, location)) {
        return Core::VelaString();
    }
    return Core::VelaString(location.c_str(), location.size());
}

Core::VelaString Utils::PipeNameRule() {
    // IsValidPipeName's rule, and the backend's limit.
    const std::string rule =
        "a pipe name is UTF-8 text without '/', '\\' or NUL, other than '.' and '..', and short "
        "enough that " +
        Backend::PipeNameLimit();
    return Core::VelaString(rule.c_str(), rule.size());
}

bool Utils::SendMessageW(void* handle, const Core::VelaString& message) {
    const MessagePart whole{message.c_str(), message.length()};
    return SendMessageParts(handle, &whole, 1);
}

bool Utils::SendMessageParts(void* handle, const MessagePart* parts, std::size_t count) {
    return Send(handle, parts, count) == Outcome::kDone;
}

Utils::Outcome Utils::Send(void* handle, const MessagePart* parts, std::size_t count) {
    PipeHandle* pipe = HandleOf(handle);
    if (pipe == nullptr || pipe->broken.load(std::memory_order_relaxed) ||
        (parts == nullptr && count != 0)) {
        return Outcome::kFailed;
    }
    Outcome outcome = Outcome::kFailed;
    try {
        outcome = Backend::WriteMessage(*pipe->pipe, parts, count, pipe->deadline);
    } catch (...) {
        // Only the unwinding of a thread cancelled in the write gets here: what it had written
        // leaves the stream out of step as surely as a failed write.
        pipe->broken.store(true, std::memory_order_relaxed);
        throw;
    }
    if (outcome != Outcome::kDone) {
        pipe->broken.store(true, std::memory_order_relaxed);
    }
    return outcome;
}

namespace {
// Reads the next message whole; throws PipeError (broken, closed, woken, or the backend's)
// otherwise, with the handle marked broken.
Core::VelaString ReadWhole(PipeHandle* pipe) {
    if (pipe == nullptr) {
        Vela::Pipes::ThrowNotOpen();
    }
    if (pipe->broken.load(std::memory_order_relaxed)) {
        Vela::Pipes::ThrowBroken();
    }
    Core::VelaString message;
    try {
        if (pipe->spin.SpinNow()) {
            // The spin ends at the deadline at the latest, where the read then times out.
            const auto spinEnd =
                std::chrono::steady_clock::now() + std::chrono::microseconds(pipe->spin.Budget());
            pipe->spin.Record(
                Backend::Spin(*pipe->pipe, spinEnd < pipe->deadline ? spinEnd : pipe->deadline));
        }
        switch (Backend::ReadMessage(*pipe->pipe, message, pipe->deadline)) {
            case Backend::ReadResult::kMessage:
                return message;
            case Backend::ReadResult::kClosed:
                Vela::Pipes::ThrowClosed();
            case Backend::ReadResult::kWoken:
                Vela::Pipes::ThrowWoken();
        }
        Vela::Pipes::ThrowBroken();
    } catch (...) {
        pipe->broken.store(true, std::memory_order_relaxed);
        throw;
    }
}
}  // namespace

Core::VelaString Utils::ReadMessage(void* handle) {
    return ReadWhole(HandleOf(handle));
}

Utils::Outcome Utils::Read(void* handle, Core::VelaString& message) {
    try {
        message = ReadWhole(HandleOf(handle));
        return Outcome::kDone;
    } catch (const Vela::Pipes::PipeError& error) {
        return error.outcome();
    } catch (...) {
        // No memory for a large message: the rest of it is still in the stream.
        Core::Thread::PassThreadExit();
        if (PipeHandle* pipe = HandleOf(handle)) {
            pipe->broken.store(true, std::memory_order_relaxed);
        }
        return Outcome::kFailed;
    }
}

// Sets a fixed point in time, not a limit for each call: with 500 ms, a send that takes 300 leaves
// 200 for the read that follows. It holds until the next call, and zero removes it.
void Utils::SetDeadline(void* handle, unsigned milliseconds) {
    if (PipeHandle* pipe = HandleOf(handle)) {
        pipe->deadline = milliseconds == 0 ? Backend::kNoDeadline
                                           : std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(milliseconds);
    }
}

void Utils::SetSpin(void* handle, unsigned microseconds) {
    if (PipeHandle* pipe = HandleOf(handle)) {
        pipe->spin.SetBudget(microseconds);
    }
}

void Utils::ClosePipe(void* handle) {
    // Deleting null does nothing, so a handle that means no pipe is accepted.
    delete HandleOf(handle);
}

// Wakes the pipe but frees nothing: ClosePipe must still follow, once no other thread is using the
// handle.
void Utils::ShutdownPipe(void* handle) {
    if (PipeHandle* pipe = HandleOf(handle)) {
        Backend::WakePipe(*pipe->pipe);
    }
}

}  // namespace Communication::Pipes

}  // namespace Corvane::Wexel::Vela
