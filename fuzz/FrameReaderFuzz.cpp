// The frame reader fed through a socket pair: whatever bytes arrive, it yields exactly the whole
// frames a plain reading of the stream finds, then either the end (at a frame boundary) or an
// error (a frame cut short or over the cap), and never reads past what it was given; the same
// whether a read waits without a bound or against a deadline.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/PipeHandle.h"
#include "posix/Pipe.h"

#include "FuzzCheck.h"

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Posix::FrameReader;

namespace {

// The stream read by the rules alone: the frames, and whether it ends cleanly.
bool ReferenceFrames(const std::uint8_t* data, std::size_t size, std::vector<std::string>& out) {
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            return false;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(data[at]) |
                                     static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(data[at + 3]) << 24;
        at += 4;
        if (length > Corvane::Wexel::Vela::Pipes::kMaxMessage || size - at < length) {
            return false;
        }
        out.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return 0;
    }
    // A writer thread feeds the stream as fast as the socket takes it, so that the reader
    // meets frames split across reads wherever the kernel splits them.
    std::thread writer([&] {
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = send(pair[0], data + written, size - written, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        shutdown(pair[0], SHUT_WR);
    });

    std::vector<std::string> expected;
    const bool clean = ReferenceFrames(data, size, expected);
    FrameReader reader(pair[1]);
    std::size_t index = 0;
    bool failed = false;
    try {
        for (;;) {
            // The three ways of reading, in turn: into a string, into a string with a deadline
            // (far enough away that only the bytes decide), and as a view.
            std::string frame;
            if (index % 3 != 2) {
                VelaString message;
                const auto result = index % 3 == 0
                                        ? reader.Next(message)
                                        : reader.Next(message, std::chrono::steady_clock::now() +
                                                                   std::chrono::seconds(30));
                if (result == FrameReader::Result::kClosed) {
                    break;
                }
                frame.assign(message.c_str(), message.length());
            } else {
                const char* view = nullptr;
                std::size_t length = 0;
                if (reader.NextView(view, length) == FrameReader::Result::kClosed) {
                    break;
                }
                frame.assign(view, length);
            }
            FUZZ_CHECK(index < expected.size() && frame == expected[index]);
            ++index;
        }
    } catch (const std::runtime_error&) {
        failed = true;
    }
    // A reader that stopped early leaves the writer blocked: closing the read end frees it.
    shutdown(pair[1], SHUT_RDWR);
    writer.join();
    FUZZ_CHECK(index == expected.size());
    FUZZ_CHECK(failed == !clean);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
