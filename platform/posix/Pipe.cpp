#include "posix/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/PipeHandle.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Posix {

std::string PipeDirectory() {
    if (const char* dir = std::getenv("VELA_PIPE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vela";
    }
    return "/tmp/vela-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool PipePath(const Core::VelaString& name, std::string& path) {
    if (!Pipes::IsValidPipeName(name)) {
        return false;
    }
    std::string candidate = PipeDirectory() + "/" + name.c_str();
    if (candidate.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return false;
    }
    path = std::move(candidate);
    return true;
}

bool PrivateDirectory(const std::string& directory, bool create) {
    if (create && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (lstat(directory.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool PeerIsSameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == geteuid();
}

void WidenSendBuffer(int fd) noexcept {
    // A message larger than the send buffer passes in turns: the writer fills the buffer and
    // sleeps until the reader has emptied it, and each turn costs both sides a wake-up. A buffer
    // twice the default halves the turns. 208 KiB is the most a stock kernel grants an
    // unprivileged process (net.core.wmem_max); larger buffers measured no faster.
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size < 2 * kSendBuffer) {
        size = kSendBuffer;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

namespace {
std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Why PrivateDirectory refused a directory, for the trace line.
void TraceRefusedDirectory(const std::string& directory) {
    struct stat info {};
    if (lstat(directory.c_str(), &info) != 0) {
        Trace::Line("pipe directory %s: %s", directory.c_str(), std::strerror(errno));
    } else if (!S_ISDIR(info.st_mode)) {
        Trace::Line("pipe directory %s refused: not a directory", directory.c_str());
    } else if (info.st_uid != geteuid()) {
        Trace::Line("pipe directory %s refused: owned by uid %lu, not by this user (uid %lu)",
                    directory.c_str(), static_cast<unsigned long>(info.st_uid),
                    static_cast<unsigned long>(geteuid()));
    } else {
        Trace::Line("pipe directory %s refused: mode %03o, others may enter it (must be 0700)",
                    directory.c_str(), static_cast<unsigned>(info.st_mode & 0777));
    }
}
}  // namespace

namespace {
// What a failed system call of the connect means: a lack on this side, which no later attempt
// mends by itself, or a server that is not (yet) there.
Backend::Outcome ConnectFailure(int error) {
    const bool ours = error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
    return ours ? Backend::Outcome::kNoResources : Backend::Outcome::kNotFound;
}
}  // namespace

Backend::Outcome ConnectPipe(const Core::VelaString& name, UniqueFd& connected) {
    std::string path;
    if (!PipePath(name, path)) {
        VELA_TRACE_LINE("pipe %s: not a valid pipe name, or its path under %s is too long",
                        name.c_str(), PipeDirectory().c_str());
        return Backend::Outcome::kNotFound;
    }
    errno = 0;  // A refusal of the directory's owner or mode sets none.
    if (!PrivateDirectory(DirectoryOf(path), false)) {
        const int error = errno;
        if (Trace::Enabled()) {
            TraceRefusedDirectory(DirectoryOf(path));
        }
        return ConnectFailure(error);
    }
    // Non-blocking, so that a server whose backlog is full counts as a failed attempt instead of
    // blocking the caller.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        const int error = errno;
        VELA_TRACE_LINE("socket for %s: %s", path.c_str(), std::strerror(error));
        return ConnectFailure(error);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int rc;
    do {
        rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        VELA_TRACE_LINE("connect to %s: %s", path.c_str(), std::strerror(error));
        return ConnectFailure(error);
    }
    if (!PeerIsSameUser(fd.get())) {
        VELA_TRACE_LINE("%s refused: the server runs as another user", path.c_str());
        return Backend::Outcome::kNotFound;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        VELA_TRACE_LINE("blocking mode for %s: %s", path.c_str(), std::strerror(error));
        return ConnectFailure(error);
    }
    connected = std::move(fd);
    return Backend::Outcome::kDone;
}

namespace {

// Waits up to `deadline` for `events` on `fd`; false once the deadline has passed. A socket
// that was shut down or failed reports itself ready, so that the call after this one sees why.
bool Await(int fd, short events, Backend::Deadline deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Rounded up, so that a wait never ends just short of the deadline and spins.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd watched{fd, events, 0};
        const int rc = poll(&watched, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return true;  // The call that follows reports the error.
        }
    }
}

}  // namespace

Backend::Outcome WriteFrame(int fd, const char* data, std::size_t length,
                            Backend::Deadline deadline) {
    const Communication::Pipes::Utils::MessagePart part{data, length};
    return WriteFrame(fd, &part, 1, deadline);
}

namespace {
// Pieces a frame gathers from the stack; a frame of more pieces takes an array of its own.
constexpr std::size_t kStackParts = 16;
// The frame header's bytes. A writer's transfer begins with them, and the kernel splits it at
// multiples of 64 bytes: a body placed this far past a 64-byte boundary receives the kernel's
// copies into aligned memory.
constexpr std::size_t kHeader = 4;
}  // namespace

Backend::Outcome WriteFrame(int fd, const Communication::Pipes::Utils::MessagePart* parts,
                            std::size_t count, Backend::Deadline deadline) {
    using Backend::Outcome;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].length > UINT32_MAX - length) {
            return Outcome::kFailed;
        }
        length += parts[i].length;
    }
    unsigned char header[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    iovec onStack[kStackParts + 1];
    std::unique_ptr<iovec[]> onHeap;
    iovec* vectors = onStack;
    if (count > kStackParts) {
        onHeap.reset(new (std::nothrow) iovec[count + 1]);
        if (!onHeap) {
            return Outcome::kFailed;
        }
        vectors = onHeap.get();
    }
    vectors[0] = {header, sizeof header};
    std::size_t used = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].length != 0) {
            vectors[used++] = {const_cast<char*>(parts[i].data), parts[i].length};
        }
    }
    // With a deadline, the socket is written without blocking and waited on between parts.
    const bool bounded = deadline != Backend::kNoDeadline;
    const int flags = MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0);
    // The kernel takes at most IOV_MAX vectors per call; the loop goes on with the rest.
    iovec* next = vectors;
    std::size_t left = used;
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen =
            static_cast<decltype(message.msg_iovlen)>(left < IOV_MAX ? left : IOV_MAX);
        const ssize_t written = sendmsg(fd, &message, flags);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (bounded && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!Await(fd, POLLOUT, deadline)) {
                    return Outcome::kTimedOut;
                }
                continue;
            }
            VELA_TRACE_LINE("pipe write: %s", std::strerror(errno));
            return Outcome::kFailed;
        }
        // Skip what the kernel took and go on with the rest.
        std::size_t taken = static_cast<std::size_t>(written);
        while (left > 0 && taken >= next->iov_len) {
            taken -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + taken;
            next->iov_len -= taken;
        }
    }
    return Outcome::kDone;
}

bool FrameReader::Fill(std::size_t most) {
    if (!buffer_) {
        buffer_.reset(new char[kBufferSize]);
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ != 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t room = kBufferSize - end_;
    if (pollError_ != 0) {
        const int error = pollError_;
        pollError_ = 0;
        Pipes::ThrowReadFailed(std::strerror(error));
    }
    for (;;) {
        AwaitData();
        const ssize_t got = recv(fd_, buffer_.get() + end_, most < room ? most : room, 0);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            return false;
        }
        if (errno != EINTR) {
            Pipes::ThrowReadFailed(std::strerror(errno));
        }
    }
}

bool FrameReader::Poll(Backend::Deadline until) {
    if (begin_ != end_ || pollError_ != 0) {
        return true;
    }
    if (!buffer_) {
        buffer_.reset(new char[kBufferSize]);
    }
    begin_ = end_ = 0;
    // As much as the header's read would take.
    const std::size_t most = headerAlone_ ? 4 : kBufferSize;
    // A yield that returns after this long ran another thread: a switch there and back takes
    // longer, a yield with nobody else to run far less.
    constexpr auto kSwitched = std::chrono::microseconds(2);
    bool alone = true;
    for (;;) {
        const ssize_t got = recv(fd_, buffer_.get(), most, MSG_DONTWAIT);
        if (got > 0) {
            end_ = static_cast<std::size_t>(got);
            return alone;
        }
        if (got == 0) {
            return alone;  // The end of the stream, which stays for the read to find.
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            pollError_ = errno;
            return alone;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return false;
        }
        // On a processor shared with the peer, this lets the peer answer.
        sched_yield();
        alone = alone && std::chrono::steady_clock::now() - now < kSwitched;
    }
}

namespace {
// A frame's length: its first 4 bytes, little-endian.
std::uint32_t LengthAt(const char* header) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
}  // namespace

FrameReader::Result FrameReader::Header(std::size_t& length) {
    while (end_ - begin_ < 4) {
        const std::size_t have = end_ - begin_;
        if (!Fill(headerAlone_ ? 4 - have : kBufferSize)) {
            if (have != 0) {
                Pipes::ThrowCutShort();
            }
            return Result::kClosed;
        }
    }
    const std::uint32_t value = LengthAt(buffer_.get() + begin_);
    if (value > Pipes::kMaxMessage) {
        Pipes::ThrowTooLarge();
    }
    begin_ += 4;
    length = value;
    headerAlone_ = length >= kHeaderAlone;
    return Result::kFrame;
}

void FrameReader::AwaitData() {
    if (deadline_ != Backend::kNoDeadline && !Await(fd_, POLLIN, deadline_)) {
        Pipes::ThrowTimedOut();
    }
}

void FrameReader::ReadBody(char* into, std::size_t length) {
    const std::size_t buffered = end_ - begin_;
    if (buffered != 0) {
        std::memcpy(into, buffer_.get() + begin_, buffered);
    }
    begin_ = end_ = 0;
    ReadExactly(into + buffered, length - buffered);
}

void FrameReader::ReadExactly(char* into, std::size_t length) {
    // Without a deadline one receive waits for all of the rest: as many wake-ups, fewer calls.
    const int flags = deadline_ == Backend::kNoDeadline ? MSG_WAITALL : 0;
    while (length > 0) {
        AwaitData();
        const ssize_t got = recv(fd_, into, length, flags);
        if (got > 0) {
            into += got;
            length -= static_cast<std::size_t>(got);
        } else if (got == 0) {
            Pipes::ThrowCutShort();
        } else if (errno != EINTR) {
            Pipes::ThrowReadFailed(std::strerror(errno));
        }
    }
}

bool FrameReader::FrameBuffered() const noexcept {
    const std::size_t buffered = end_ - begin_;
    if (buffered < 4) {
        return false;
    }
    return buffered - 4 >= LengthAt(buffer_.get() + begin_);
}

FrameReader::Result FrameReader::NextView(const char*& data, std::size_t& length) {
    deadline_ = Backend::kNoDeadline;
    if (Header(length) == Result::kClosed) {
        return Result::kClosed;
    }
    if (length <= kBufferSize) {
        while (end_ - begin_ < length) {
            if (!Fill()) {
                Pipes::ThrowCutShort();
            }
        }
        data = buffer_.get() + begin_;
        begin_ += length;
        return Result::kFrame;
    }
    char* into = nullptr;
    large_ = Core::VelaString::WithAlignedBuffer(length, kHeader, into);
    ReadBody(into, length);
    data = large_.c_str();
    return Result::kFrame;
}

FrameReader::Result FrameReader::Next(Core::VelaString& message, Backend::Deadline deadline) {
    deadline_ = deadline;
    std::size_t length = 0;
    if (Header(length) == Result::kClosed) {
        return Result::kClosed;
    }
    if (end_ - begin_ >= length) {
        message = Core::VelaString(buffer_.get() + begin_, length);
        begin_ += length;
        return Result::kFrame;
    }
    char* into = nullptr;
    Core::VelaString whole = Core::VelaString::WithAlignedBuffer(length, kHeader, into);
    ReadBody(into, length);
    message = std::move(whole);
    return Result::kFrame;
}

}  // namespace Corvane::Wexel::Vela::Posix

namespace Corvane::Wexel::Vela::Backend {

namespace {
// Holds off thread cancellation for a call that never blocks for long but runs system calls that
// are cancellation points (connect, close): an unwinding could not leave a noexcept function.
class NoCancellation {
public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// What a read that found the stream's end means: after WakePipe the shutdown caused it.
ReadResult EndOfStream(const Pipe& pipe) {
    return pipe.woken.load() ? ReadResult::kWoken : ReadResult::kClosed;
}
}  // namespace

Outcome OpenPipe(const Core::VelaString& name, unsigned /*busyWaitMs*/, Pipe*& pipe) noexcept {
    // A full backlog fails at once: there is nothing to wait for.
    const NoCancellation connecting;
    try {
        Posix::UniqueFd fd;
        const Outcome outcome = Posix::ConnectPipe(name, fd);
        if (outcome != Outcome::kDone) {
            return outcome;
        }
        pipe = new (std::nothrow) Pipe(std::move(fd));
        if (pipe == nullptr) {
            VELA_TRACE_LINE("pipe %s: no memory for the connection", name.c_str());
            return Outcome::kNoResources;
        }
        return Outcome::kDone;
    } catch (...) {
        VELA_TRACE_LINE("pipe %s: no memory for its path", name.c_str());
        return Outcome::kNoResources;
    }
}

Outcome WriteMessage(Pipe& pipe, const char* data, std::size_t length, Deadline deadline) {
    const Communication::Pipes::Utils::MessagePart part{data, length};
    return WriteMessage(pipe, &part, 1, deadline);
}

Outcome WriteMessage(Pipe& pipe, const Communication::Pipes::Utils::MessagePart* parts,
                     std::size_t count, Deadline deadline) {
    if (pipe.woken.load()) {
        return Outcome::kWoken;
    }
    const Outcome outcome = Posix::WriteFrame(pipe.fd.get(), parts, count, deadline);
    // A write that a wake cut short failed on the socket it shut down.
    return outcome != Outcome::kDone && pipe.woken.load() ? Outcome::kWoken : outcome;
}

namespace {

// One read of the frame reader: the end of the stream as the backend reports it, and an error
// that a wake caused (the socket shut down under the read) as a wake.
template <class Read>
ReadResult ReadFrame(Pipe& pipe, Read read) {
    try {
        if (read() == Posix::FrameReader::Result::kClosed) {
            return EndOfStream(pipe);
        }
    } catch (const Pipes::PipeError&) {
        if (pipe.woken.load()) {
            return ReadResult::kWoken;
        }
        throw;
    }
    return ReadResult::kMessage;
}

}  // namespace

ReadResult ReadMessage(Pipe& pipe, const char*& data, std::size_t& length) {
    return ReadFrame(pipe, [&] { return pipe.reader.NextView(data, length); });
}

ReadResult ReadMessage(Pipe& pipe, Core::VelaString& message, Deadline deadline) {
    return ReadFrame(pipe, [&] { return pipe.reader.Next(message, deadline); });
}

bool Spin(Pipe& pipe, Deadline until) {
    // WakePipe's shutdown ends the stream, which ends the spin.
    return pipe.reader.Poll(until);
}

bool PipeLocation(const Core::VelaString& name, std::string& location) {
    return Posix::PipePath(name, location);
}

std::string PipeNameLimit() {
    // The event pipe's name is the longer one a proxy or a server needs.
    return "the socket path " + Posix::PipeDirectory() + "/NAMEEvent fits in " +
           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
}

void WakePipe(Pipe& pipe) noexcept {
    pipe.woken.store(true);
    // Ends a recv() or sendmsg() blocked in another thread at once; the descriptor stays open
    // until ClosePipe, so that no other file can take its number meanwhile. A forked child has
    // no thread blocked on its copy, and a shutdown there would end the parent's connection.
    if (pipe.owner == getpid()) {
        shutdown(pipe.fd.get(), SHUT_RDWR);
    }
}

void ReleaseLarge(Pipe& pipe) noexcept {
    pipe.reader.ReleaseLarge();
}

bool MessageWaiting(const Pipe& pipe) noexcept {
    return pipe.reader.FrameBuffered();
}

void ClosePipe(Pipe* pipe) noexcept {
    const NoCancellation closing;
    delete pipe;
}

}  // namespace Corvane::Wexel::Vela::Backend
