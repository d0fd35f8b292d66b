#ifndef VELACORE_POSIX_PIPE_H
#define VELACORE_POSIX_PIPE_H

// Named pipes on POSIX: Unix-domain stream sockets in a private directory, each message framed
// by a 4-byte little-endian length. The backend's pipe (common/Backend.h) and what the pipe
// server shares with it.

#include <VelaCore/Core/VelaString.h>

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "common/Backend.h"
#include "posix/Handle.h"

namespace Corvane::Wexel::Vela::Posix {

// The directory of the pipes: $VELA_PIPE_DIR, else $XDG_RUNTIME_DIR/vela, else /tmp/vela-<uid>.
std::string PipeDirectory();

// The socket path of the pipe `name`. False for a name that Pipes::IsValidPipeName refuses or
// that makes the path too long for a socket address.
bool PipePath(const Core::VelaString& name, std::string& path);

// True when `directory` is a real directory (not a link) owned by this user and closed to group
// and others. With `create`, a missing directory is made with mode 0700 first.
bool PrivateDirectory(const std::string& directory, bool create);

// True when the peer of the connected socket runs under this process's user id.
bool PeerIsSameUser(int fd);

// What both ends of a pipe ask for as their socket's send buffer (the kernel doubles it).
constexpr int kSendBuffer = 208 * 1024;

// Raises the socket's send buffer to kSendBuffer where it is smaller; best effort, never fails.
void WidenSendBuffer(int fd) noexcept;

// Connects to the pipe `name`: a blocking, close-on-exec socket whose peer is of this user (kDone),
// or none: kNotFound when the name is invalid, the directory is not private, nobody listens or
// the peer is of another user; kNoResources when this process has no descriptor, memory or
// buffer to spare for it. Never waits for a server.
Backend::Outcome ConnectPipe(const Core::VelaString& name, UniqueFd& connected);

// Writes one frame (header and payload in one system call where the kernel takes it whole),
// retrying partial writes and EINTR, without SIGPIPE. kDone; kTimedOut when it could not be
// written whole by `deadline`; kFailed on an error (the peer gone, the socket shut down).
Backend::Outcome WriteFrame(int fd, const char* data, std::size_t length,
                            Backend::Deadline deadline = Backend::kNoDeadline);
// As above, for the frame whose payload is the `count` pieces in order, gathered by the kernel.
Backend::Outcome WriteFrame(int fd, const Communication::Pipes::Utils::MessagePart* parts,
                            std::size_t count, Backend::Deadline deadline = Backend::kNoDeadline);

// Reads frames from a socket through a buffer: a burst of small frames costs one read, and a
// frame that fits the buffer needs no read of its own. A large frame is received straight into
// its string; after one, the next frame's header is read on its own so that its body goes
// straight into its string too (large requests and replies tend to come in runs).
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    enum class Result { kFrame, kClosed };

    // Blocks for the next whole frame. kClosed when the peer closed the stream between frames.
    // Throws Pipes::PipeError on a frame cut short, one over Pipes::kMaxMessage, or an I/O
    // error. The view in `data` stays valid until the next call.
    Result NextView(const char*& data, std::size_t& length);

    // As NextView, into a string; a frame larger than the buffer is read straight into it.
    // Throws Pipes::PipeError when the whole frame has not arrived by `deadline`.
    Result Next(Core::VelaString& message, Backend::Deadline deadline = Backend::kNoDeadline);

    // Receives without blocking until the next frame has begun to arrive, the stream has ended
    // or failed, or `until` has passed, giving the processor to any other thread ready to run on
    // it between two tries. True when it ended before `until` without another thread having run
    // in between (as Backend::Spin); what it received, or the error it met, is the next read's.
    bool Poll(Backend::Deadline until);

    // Releases the string a large viewed frame needed; the last view is then invalid.
    void ReleaseLarge() noexcept { large_ = Core::VelaString(); }

    // True when the buffer holds the whole of the next frame, so that NextView returns it at once.
    bool FrameBuffered() const noexcept;

    static constexpr std::size_t kBufferSize = 132u * 1024;
    // A frame of at least this many bytes has the next frame's header read alone: one more
    // read, in exchange for no copy of that frame's body out of the buffer.
    static constexpr std::size_t kHeaderAlone = 32u * 1024;

private:
    // Reads what is available, at most `most` bytes, into the buffer; false on end of stream.
    bool Fill(std::size_t most = kBufferSize);
    // Reads the header; kClosed on end of stream before it; sets `length`.
    Result Header(std::size_t& length);
    // Puts the `length` bytes of a frame's body into `into`: what the buffer holds of it, then
    // the rest received straight into place. The buffer is then empty.
    void ReadBody(char* into, std::size_t length);
    void ReadExactly(char* into, std::size_t length);
    // Waits until the socket has data or its end; throws once deadline_ has passed.
    void AwaitData();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Set after a frame of kHeaderAlone bytes or more.
    bool headerAlone_ = false;
    // The errno that a Poll met, for the next read to throw.
    int pollError_ = 0;
    Core::VelaString large_;
    Backend::Deadline deadline_ = Backend::kNoDeadline;
};

}  // namespace Corvane::Wexel::Vela::Posix

namespace Corvane::Wexel::Vela::Backend {

// A connected socket and its reader.
struct Pipe {
    explicit Pipe(Posix::UniqueFd connected) noexcept
        : fd(std::move(connected)), reader(fd.get()), owner(getpid()) {
        Posix::WidenSendBuffer(fd.get());
    }

    Posix::UniqueFd fd;
    Posix::FrameReader reader;
    // Set by WakePipe before it shuts the socket down, so that the end of the stream it causes
    // reads as a wake-up, not as the peer's close.
    std::atomic<bool> woken{false};
    // The process that opened the pipe: a forked child shares the socket, and shutting it down
    // there would end the parent's connection too.
    const pid_t owner;
};

}  // namespace Corvane::Wexel::Vela::Backend

#endif
