#ifndef VELACORE_COMMON_PIPEHANDLE_H
#define VELACORE_COMMON_PIPEHANDLE_H

// The system-independent half of the pipes: what a pipe handle of Communication::Pipes::Utils
// points to, the rule for pipe names, the message cap and the texts of pipe errors. Both
// backends and the pipe server use these, so that the two systems answer alike.

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/VelaString.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/Backend.h"
#include "common/SpinPolicy.h"

namespace Corvane::Wexel::Vela::Pipes {

// The largest message a read accepts.
constexpr std::size_t kMaxMessage =
    static_cast<std::size_t>(Communication::Pipes::Utils::kMaxMessageSize);

// The most a pipe keeps between messages in a buffer of its own; a message that needed more has
// its buffer released when it is done.
constexpr std::size_t kKeptBuffer = 2u * 1024 * 1024;

// True for a name that may name a pipe on every system: not empty, not "." or "..", valid UTF-8,
// and without NUL, '/' or '\'. A backend may still refuse a name whose path is too long.
bool IsValidPipeName(const Core::VelaString& name) noexcept;

// What every failed pipe read throws; what() is one of the texts below, outcome() what
// Utils::Read reports for it.
class PipeError : public std::runtime_error {
public:
    using Outcome = Communication::Pipes::Utils::Outcome;
    explicit PipeError(const std::string& text, Outcome outcome = Outcome::kFailed)
        : std::runtime_error(text), outcome_(outcome) {}
    Outcome outcome() const noexcept { return outcome_; }

private:
    Outcome outcome_;
};

[[noreturn]] void ThrowClosed();    // "pipe closed by the peer"
[[noreturn]] void ThrowCutShort();  // "pipe closed in the middle of a message"
[[noreturn]] void ThrowTooLarge();  // "pipe message larger than 64 MiB"
[[noreturn]] void ThrowWoken();     // "pipe was shut down"
[[noreturn]] void ThrowNotOpen();   // "pipe is not open"
[[noreturn]] void ThrowBroken();    // "pipe is broken"
[[noreturn]] void ThrowTimedOut();  // "pipe exchange timed out"
// "pipe read failed: <the system's text>"
[[noreturn]] void ThrowReadFailed(const std::string& systemText);

// A pipe handle: the backend's connected pipe, whether the stream is broken (a failed read or
// write), after which sends return false and reads throw, the deadline of the exchange under way
// (Utils::SetDeadline) and the reads' spin (Utils::SetSpin), which only the thread doing the
// exchange touches.
struct PipeHandle {
    explicit PipeHandle(Backend::Pipe* connected) noexcept : pipe(connected) {}
    ~PipeHandle() { Backend::ClosePipe(pipe); }
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;

    Backend::Pipe* const pipe;
    std::atomic<bool> broken{false};
    Backend::Deadline deadline = Backend::kNoDeadline;
    SpinPolicy spin;
};

// The handle for a connected pipe, as OpenPipe and PipeServer::Accept hand it out; null (the pipe
// closed) when memory runs out. Null in, null out.
void* NewHandle(Backend::Pipe* pipe) noexcept;

// The handle behind `handle`, or null for a handle that means no pipe (null or all bits set).
// Inline, so that test helpers may look inside a handle without it being exported.
inline PipeHandle* HandleOf(void* handle) noexcept {
    if (Communication::Pipes::Utils::IsNoPipe(handle)) {
        return nullptr;
    }
    return static_cast<PipeHandle*>(handle);
}

}  // namespace Corvane::Wexel::Vela::Pipes

#endif
