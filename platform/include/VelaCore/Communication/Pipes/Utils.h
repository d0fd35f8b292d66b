#ifndef VELACORE_COMMUNICATION_PIPES_UTILS_H
#define VELACORE_COMMUNICATION_PIPES_UTILS_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

#include <cstddef>
#include <cstdint>

namespace Corvane::Wexel::Vela::Communication::Pipes {

// Message pipes between a client and a server of the same user on this machine.
//
// A handle is opaque. Every message travels whole: one SendMessageW is one ReadMessage on the
// other side. Handles are not shared between threads except for ShutdownPipe(). Nothing here
// raises SIGPIPE, and no handle is inherited by a launched process.
class VELACORE_API Utils {
public:
    // The handle value that means no pipe besides null: what a connection holds before its pipe
    // is opened and after it is closed (the Windows convention of an invalid handle).
    static void* NoPipe() noexcept { return reinterpret_cast<void*>(~std::uintptr_t{0}); }
    // True for a handle that means no pipe: null or NoPipe(). Every other value is an open pipe.
    static bool IsNoPipe(void* handle) noexcept { return handle == nullptr || handle == NoPipe(); }

    // How an open, a send or a read ended.
    enum class Outcome {
        kDone,         // Opened; sent whole; a whole message read.
        kNotFound,     // Open: nobody serves the name, it is not a pipe name, or its server runs
                       // under a user this one does not trust. A later attempt may succeed.
        kNoResources,  // Open: this process lacks what a connection needs (descriptors, memory,
                       // system buffers). Another attempt now would fail the same way.
        kClosed,       // The peer closed the pipe between two messages.
        kWoken,        // ShutdownPipe ended it.
        kTimedOut,     // The deadline set by SetDeadline passed.
        kFailed,       // The stream broke: a message cut short or over the cap, an I/O error,
                       // a handle broken before or one that means no pipe.
    };

    // Connects to the server's pipe `name`. Does not wait for a server: returns null when no
    // server listens, the name is not a valid pipe name, or the server runs under another user.
    static void* OpenPipe(const Core::VelaString& name);

    // As OpenPipe, saying why nothing opened: kDone with `handle` set, else kNotFound or
    // kNoResources with `handle` null. The system's reason goes to the VELA_TRACE line.
    static Outcome Open(const Core::VelaString& name, void*& handle);

    // Sends one message, whole. Returns false when the handle means no pipe, is broken, or the
    // message could not be written (the peer closed, an I/O error); never throws.
    static bool SendMessageW(void* handle, const Core::VelaString& message);

    // One piece of a message sent by SendMessageParts; `length` bytes from `data`.
    struct MessagePart {
        const char* data;
        std::size_t length;
    };

    // Sends the `count` pieces, in order, as one message: on the wire and in its result the same
    // as SendMessageW of their concatenation, without the caller joining them first. A thread
    // cancelled while it sends leaves the handle broken, as a failed send does.
    static bool SendMessageParts(void* handle, const MessagePart* parts, std::size_t count);

    // As SendMessageParts, saying how it ended: kDone, kWoken, kTimedOut, or kFailed (the peer
    // gone, an I/O error, a broken handle). Anything but kDone leaves the handle broken.
    static Outcome Send(void* handle, const MessagePart* parts, std::size_t count);

    // Blocks until the next whole message has arrived and returns it (a message of length 0 is
    // the empty string). Throws std::runtime_error when the peer closed the pipe, the message
    // is cut short, it is larger than 64 MiB, or an I/O error occurs; the handle is then broken
    // and later sends on it return false.
    static Core::VelaString ReadMessage(void* handle);

    // As ReadMessage, saying how it ended instead of throwing: kDone with `message` set, or
    // kClosed, kWoken, kTimedOut, kFailed with `message` unchanged and the handle broken (memory
    // lacking for a large message is kFailed too). Only a thread's cancellation or exit (POSIX)
    // leaves it as an exception.
    static Outcome Read(void* handle, Core::VelaString& message);

    // Bounds the exchange that starts on `handle`: every send and read after this call must be
    // done within `milliseconds` from now, or it fails as a failed one does (false; throws) and
    // the handle is broken, so that a late reply is never read as the next one. 0 lifts the
    // bound. A handle that means no pipe is ignored; never throws.
    static void SetDeadline(void* handle, unsigned milliseconds);

    // Makes every later ReadMessage and Read on `handle` poll the pipe without blocking for up
    // to `microseconds` (at most kMaxSpinMicroseconds; more is cut to it) for the message to
    // begin before it blocks, so that a reply or request that comes soon is taken without the
    // thread going to sleep and being woken; 0, the default, blocks at once. Adaptive: while
    // messages keep coming later than the spin, reads block at once and spin again only now and
    // then. ShutdownPipe and the deadline end a spin as they end a blocked read. A handle that
    // means no pipe is ignored; never throws.
    static void SetSpin(void* handle, unsigned microseconds);

    // The longest spin SetSpin takes, one second.
    static constexpr unsigned kMaxSpinMicroseconds = 1000000;

    // Closes the handle. A handle that means no pipe (null or all bits set) is ignored.
    static void ClosePipe(void* handle);

    // Wakes a ReadMessage blocked on `handle` in another thread, which then throws; the handle
    // stays valid until ClosePipe. Used by servers to stop their connection threads.
    static void ShutdownPipe(void* handle);

    // Where the pipe `name` lives, for messages: the socket's path on Linux (under
    // VELA_PIPE_DIR, XDG_RUNTIME_DIR/vela or /tmp/vela-UID), \\.\pipe\NAME on Windows. Empty
    // for a name that no pipe can have.
    static Core::VelaString PipeLocation(const Core::VelaString& name);

    // What a pipe name may hold on this system, for a message that refuses one: "a pipe name is
    // UTF-8 text without ..., short enough that ...", with the limit of this system (on Linux
    // the length of the socket path, under the folder now in use).
    static Core::VelaString PipeNameRule();

    // The largest message ReadMessage accepts.
    static constexpr unsigned long long kMaxMessageSize = 64ull * 1024 * 1024;
};

}  // namespace Corvane::Wexel::Vela::Communication::Pipes

#endif
