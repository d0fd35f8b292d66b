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
#include <cstdint>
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
// thread that is ready to run on it, if any (the peer, on a processor the two share). True when
// the spin ended before `until` and no other thread took the processor meanwhile: only then did
// it save the read a sleep (a peer that needed this processor to answer would have run as soon
// as the read blocked). Either way the read that follows finds what ended the spin; what a poll
// received stays for it. Throws as ReadMessage does (memory for the pipe's buffer, a thread
// cancelled).
bool Spin(Pipe& pipe, Deadline until);

// Makes a read or a write blocked on `pipe` in another thread end at once (kWoken, false), and
// every later one too. The pipe stays open until ClosePipe. Any thread; never throws. In a
// process forked from the one that opened the pipe it only marks this process's copy woken:
// the connection it shares with the parent is left alone.
void WakePipe(Pipe& pipe) noexcept;

// True when the next ReadMessage on `pipe` returns a whole message that has arrived already,
// without waiting for the system (POSIX: the message is in the pipe's own buffer). False when it
// may wait; always false where messages are read one system call each (Windows). Never throws.
bool MessageWaiting(const Pipe& pipe) noexcept;

// Releases what the last viewed message needed beyond the pipe's own buffer, so that one large
// message does not keep its memory until the next one; that view is then invalid. Never throws.
void ReleaseLarge(Pipe& pipe) noexcept;

// Closes the pipe and frees it. No other thread may be using it. Null is ignored. Not a point of
// thread cancellation.
void ClosePipe(Pipe* pipe) noexcept;

// A watch for a server's pipe to appear, so that a listener whose server is away sleeps instead
// of polling: on POSIX an inotify watch on the pipe's directory (or, while that directory is
// missing, on the one above it). One thread waits on a watch; WakeWatch may be called from any
// thread while it is open.
struct PipeWatch;

// Starts watching for the pipe `name`, a name that Pipes::IsValidPipeName accepted. Null where
// no watch can be set: the system gives no notice of new pipes (Windows), or it has no watch or
// descriptor to spare (the reason goes to the VELA_TRACE line); the caller then backs off
// instead. Never throws.
PipeWatch* WatchPipe(const Core::VelaString& name) noexcept;

enum class WatchResult {
    kChanged,   // The pipe may be there now: it was created or moved in, or its directory changed.
    kTimedOut,  // `deadline` passed first.
    kWoken,     // WakeWatch was called.
    kFailed,    // The system refused the wait: the watch is of no more use.
};

// Blocks until the pipe may have appeared, WakeWatch is called, or `deadline`. Changes in the
// directory that concern other names are waited through. A watch whose directory went away is
// set again on each call where it can be; until then only the wake-up and the deadline end the
// wait. Not noexcept only so that a thread cancelled while it waits can unwind through it.
WatchResult AwaitPipe(PipeWatch& watch, Deadline deadline);

// Makes the wait under way on `watch` and every later one end at once (kWoken). In a process
// forked from the one that opened the watch it does nothing: the wake-up is shared with the
// parent, whose listener it would wake. Any thread; never throws.
void WakeWatch(PipeWatch& watch) noexcept;

// Stops the watch and frees it. No other thread may be waiting on it. Null is ignored.
void CloseWatch(PipeWatch* watch) noexcept;

// What an application's own event loop waits on beside its other sources, made ready and not
// ready by the library: on POSIX an eventfd (close-on-exec) that poll, epoll and select see
// readable while it is set; on Windows a manual-reset event (not inheritable) that
// WaitForMultipleObjects and MsgWaitForMultipleObjects see signalled while it is set. SetReady and
// ClearReady may be called in either state, from any thread.
struct ReadySignal;

// A new signal, not set; null when the system has no descriptor or handle to spare. Never throws.
ReadySignal* NewReadySignal() noexcept;
void SetReady(ReadySignal& signal) noexcept;
void ClearReady(ReadySignal& signal) noexcept;
// The descriptor (POSIX) or the HANDLE (Windows), as a number; valid until CloseReadySignal.
std::intptr_t ReadyHandle(const ReadySignal& signal) noexcept;
// Closes the signal and frees it. Null is ignored.
void CloseReadySignal(ReadySignal* signal) noexcept;

}  // namespace Corvane::Wexel::Vela::Backend

#endif
