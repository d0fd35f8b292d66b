#ifndef VELACORE_POSIX_PIPEHANDLE_H
#define VELACORE_POSIX_PIPEHANDLE_H

#include <atomic>

#include "posix/PosixPipe.h"

namespace Corvane::Wexel::Vela::Posix {

// What a pipe handle points to: the connected socket, its read buffer, and whether the stream
// is broken (a failed read or write), after which sends return false.
struct PipeHandle {
    explicit PipeHandle(int socket) : fd(socket), reader(socket) {}
    int fd;
    std::atomic<bool> broken{false};
    FrameReader reader;
};

}  // namespace Corvane::Wexel::Vela::Posix

#endif
