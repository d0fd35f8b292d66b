#ifndef VELA_TESTS_FAULTWRITER_H
#define VELA_TESTS_FAULTWRITER_H

// How vela_fault_server breaks a reply on POSIX: raw bytes on the socket behind a pipe handle.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "posix/PipeHandle.h"

namespace vela_fault {

inline void WriteRaw(void* handle, const std::string& bytes) {
    const int fd = static_cast<Corvane::Wexel::Vela::Posix::PipeHandle*>(handle)->fd;
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

inline std::string Header(std::uint32_t length) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(length >> (8 * i));
    }
    return header;
}

// Sends the header and half of a 1 MiB reply, then dies at once.
[[noreturn]] inline void HalfReplyThenDie(void* handle) {
    WriteRaw(handle, Header(1 << 20) + std::string(1 << 19, 'x'));
    raise(SIGKILL);
    _exit(9);
}

// Announces a reply one byte over the 64 MiB cap, then stalls until killed.
[[noreturn]] inline void OversizeThenStall(void* handle) {
    WriteRaw(handle, Header(64u * 1024 * 1024 + 1));
    for (;;) {
        pause();
    }
}

}  // namespace vela_fault

#endif
