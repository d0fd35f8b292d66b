#ifndef VELACORE_COMMON_BACKEND_H
#define VELACORE_COMMON_BACKEND_H

// What each backend (posix/, win32/) provides for the system-independent half of the pipes and
// the event listener in common/. Only system calls live behind these functions: the handle
// checks, the broken mark, the name rule, the message cap and the error texts are common
// (common/PipeHandle.h).
//
// A Pipe is one connected end of a named pipe, a client's or one a server accepted. One thread
// reads and one thread writes a pipe at a time; WakePipe may be called from any thread while the
// pipe is open. Errors leave as Pipes::PipeError (common/PipeHandle.h).

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/VelaString.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace Corvane::Wexel::Vela::Backend {

struct Pipe;

using Outcome = Communication::Pipes::Utils::Outcome;

// The moment by which a write or a read must be done; kNoDeadline waits as long as it takes.
using Deadline = std::chrono::steady_clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

// Connects to the server's pipe `name`, a name that Pipes::IsValidPipeName accepted. Not a point
// of thread cancellation. Never waits for a server that is not there: kNotFound when nobody serves
// the name, the server is not one this user trusts (another user's), or the system refuses;
// kNoResources when this process lacks a descriptor, memory or system buffers for it. Where every
// instance of a running server is taken for a moment, waits up to `busyWaitMs` for one to come
// free (POSIX never has to: a full backlog fails at once). Blocks only for that wait. Never
// throws; `pipe` is set on kDone only.
Outcome OpenPipe(const Core::VelaString& name, unsigned busyWaitMs, Pipe*& pipe) noexcept;

// Where OpenPipe looks for `name` (a socket path, a pipe path), as UTF-8; false for a name that
// no pipe can have. Throws std::bad_alloc only.
bool PipeLocation(const Core::VelaString& name, std::string& location);

// The system's limit on a pipe name's length, the end of Utils::PipeNameRule's sentence: "short
// enough that ...". Throws std::bad_alloc only.
std::string PipeNameLimit();

// Writes one message whole; blocks until the system has taken all of it, or until `deadline`.
// kDone, or how it ended short: kWoken, kTimedOut, kFailed (peer gone, I/O error, no memory); the
// stream is then out of step. Never throws; not noexcept only so that a thread cancelled while it
// waits (POSIX) can unwind through it.
Outcome WriteMessage(Pipe& pipe, const char* data, std::size_t length,
                     Deadline deadline = kNoDeadline);

// As above, for the message made of `count` pieces in order. Any memory it needs to join them is
// the pipe's own, reused from message to message and not kept beyond Pipes::kKeptBuffer.
Outcome WriteMessage(Pipe& pipe, const Communication::Pipes::Utils::MessagePart* parts,
                     std::size_t count, Deadline deadline = kNoDeadline);

enum class ReadResult {
    kMessage,  // A whole message arrived.
    kClosed,   // The peer closed the pipe between two messages.
    kWoken,    // WakePipe was called.
};

// Blocks for the next whole message and views it in `data` and `length` until the next read on
// the pipe. A message of length 0 is a message. Throws Pipes::PipeError when the message is cut
// short, announces more than Pipes::kMaxMessage bytes (before anything is allocated for it), or
// an I/O error occurs.
ReadResult ReadMessage(Pipe& pipe, const char*& data, std::size_t& length);

// As above, into a string of its own; a message larger than the pipe's buffer is read straight
// into it. Also throws Pipes::PipeError ("pipe exchange timed out") when the whole message has
// not arrived by `deadline`, however it trickles in; the stream is then out of step.
ReadResult ReadMessage(Pipe& pipe, Core::VelaString& message, Deadline deadline = kNoDeadline);

// Polls `pipe` without blocking until the next message has begun to arrive, the pipe has ended or
// was woken (WakePipe), or `until` has passed; between two polls the processor goes to another
// thread that is ready to run on it, if any (the peer, on a processor the two share). True unless
// the time ran out: the read that follows finds what ended the spin. What a poll received stays
// for that read. Throws as ReadMessage does (memory for the pipe's buffer, a thread cancelled).
bool Spin(Pipe& pipe, Deadline until);

// Makes a read or a write blocked on `pipe` in another thread end at once (kWoken, false), and
// every later one too. The pipe stays open until ClosePipe. Any thread; never throws. In a
// process forked from the one that opened the pipe it only marks this process's copy woken:
// the connection it shares with the parent is left alone.
void WakePipe(Pipe& pipe) noexcept;

// Releases what the last viewed message needed beyond the pipe's own buffer, so that one large
// message does not keep its memory until the next one; that view is then invalid. Never throws.
void ReleaseLarge(Pipe& pipe) noexcept;

// Closes the pipe and frees it. No other thread may be using it. Null is ignored. Not a point of
// thread cancellation.
void ClosePipe(Pipe* pipe) noexcept;

}  // namespace Corvane::Wexel::Vela::Backend

#endif
