#ifndef VELA_TESTS_FAULTWRITER_H
#define VELA_TESTS_FAULTWRITER_H

// How vela_fault_server breaks the wire on POSIX: raw bytes on the socket behind a pipe handle,
// past the platform's framing.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/PipeHandle.h"
#include "posix/Pipe.h"

namespace vela_fault {

inline void WriteRaw(void* handle, const std::string& bytes) {
    const int fd = Corvane::Wexel::Vela::Pipes::HandleOf(handle)->pipe->fd.get();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A frame whose header announces `announced` bytes, followed by `carried` (which may be
// shorter or longer than announced).
inline void WriteFrame(void* handle, std::uint64_t announced, const std::string& carried) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(static_cast<std::uint32_t>(announced) >> (8 * i));
    }
    WriteRaw(handle, header + carried);
}

// Bytes outside any frame.
inline void WriteStray(void* handle, const std::string& bytes) {
    WriteRaw(handle, bytes);
}

[[noreturn]] inline void Die() {
    raise(SIGKILL);
    _exit(9);
}

// A frame of `length` bytes of 'x' whose header comes at once and whose bytes come one at a time,
// `intervalMs` apart.
inline void Drip(void* handle, std::uint32_t length, unsigned intervalMs) {
    WriteFrame(handle, length, "");
    for (std::uint32_t i = 0; i < length; ++i) {
        usleep(intervalMs * 1000u);
        WriteRaw(handle, "x");
    }
}

// Stops the whole server, as SIGSTOP does from outside.
inline void Freeze() {
    raise(SIGSTOP);
}

[[noreturn]] inline void StallForever() {
    for (;;) {
        pause();
    }
}

}  // namespace vela_fault

#endif
