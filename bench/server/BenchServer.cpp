// The server side of the comparisons, one process per round:
//   vela_bench_server [--cpu LIST] [--spin-us N] frame PATH
//       echoes every 4-byte-length frame on the Unix-domain socket PATH (one write per reply);
//       with --spin-us, after each reply it polls for the next request for up to N
//       microseconds before it blocks, adaptive as the pipes' spin (Utils::SetSpin);
//   vela_bench_server [--cpu LIST] zmq ENDPOINT
//       a ZeroMQ REP socket that echoes every message;
//   vela_bench_server [--cpu LIST] events REQUEST_PATH EVENT_PATH COUNT SIZE BATCH
//       echoes frames on REQUEST_PATH and pushes COUNT events of SIZE data bytes, BATCH events
//       per write, to each client of EVENT_PATH (type "status").
// Prints "ready" once it listens; runs until it is terminated.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zmq.h>

#include <VelaCore/Client/Pipes/EventMessage.h>

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/SpinPolicy.h"
#include "support/BenchSupport.h"

namespace {

using namespace vela_bench;

int Listen(const std::string& path) {
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    return fd;
}

int Accept(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

void Ready() {
    const char line[] = "ready\n";
    if (write(1, line, sizeof line - 1) < 0) {
        std::exit(1);
    }
}

// Polls `fd` without blocking until it has data, has ended, or `microseconds` have passed, as the
// pipes' spin does (platform/posix/Pipe.cpp): true when it ended in time without another thread
// having run on this processor meanwhile.
bool SpinForData(int fd, unsigned microseconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds(microseconds);
    bool alone = true;
    for (;;) {
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return alone;
        }
        const auto now = Clock::now();
        if (now >= end) {
            return false;
        }
        sched_yield();
        alone = alone && Clock::now() - now < std::chrono::microseconds(2);
    }
}

// Echoes frames back until the client closes; each reply leaves in one write. With a spin, each
// wait for the next request polls first.
void EchoFrames(int fd, unsigned spinUs) {
    RawFrameReader reader(fd);
    Corvane::Wexel::Vela::Pipes::SpinPolicy spin;
    spin.SetBudget(spinUs);
    const char* data = nullptr;
    std::size_t length = 0;
    try {
        for (;;) {
            if (!reader.Buffered() && spin.SpinNow()) {
                spin.Record(SpinForData(fd, spin.Budget()));
            }
            if (!reader.Next(data, length)) {
                break;
            }
            if (!WriteAll(fd, data - 4, length + 4)) {
                break;
            }
        }
    } catch (const std::exception&) {
    }
    close(fd);
}

[[noreturn]] void ServeFrames(int listener, unsigned spinUs = 0) {
    for (;;) {
        const int fd = Accept(listener);
        if (fd >= 0) {
            EchoFrames(fd, spinUs);
        }
    }
}

[[noreturn]] void ServeZmq(const std::string& endpoint) {
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_REP);
    if (zmq_bind(socket, endpoint.c_str()) != 0) {
        throw std::runtime_error("cannot bind " + endpoint);
    }
    Ready();
    zmq_msg_t message;
    zmq_msg_init(&message);
    for (;;) {
        if (zmq_msg_recv(&message, socket, 0) < 0) {
            continue;
        }
        zmq_msg_send(&message, socket, 0);
    }
}

[[noreturn]] void ServeEvents(const std::string& requestPath, const std::string& eventPath,
                              long count, std::size_t size, long batch) {
    const int requests = Listen(requestPath);
    const int events = Listen(eventPath);
    std::thread([requests] { ServeFrames(requests); }).detach();

    const std::string one = Frame(std::string(
        Corvane::Wexel::Vela::Client::Pipes::EventMessage::Encode("status", MakeData(size).c_str())
            .c_str()));
    std::string block;
    for (long i = 0; i < batch; ++i) {
        block += one;
    }
    Ready();
    for (;;) {
        const int fd = Accept(events);
        if (fd < 0) {
            continue;
        }
        std::thread([fd, block, count, batch] {
            for (long sent = 0; sent < count; sent += batch) {
                if (!WriteAll(fd, block.data(), block.size())) {
                    break;
                }
            }
            // Keep the connection until the client leaves, so that it sees no reconnect.
            char ignored[256];
            while (read(fd, ignored, sizeof ignored) > 0) {
            }
            close(fd);
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        unsigned spinUs = 0;
        while (args.size() >= 2 && (args[0] == "--cpu" || args[0] == "--spin-us")) {
            if (args[0] == "--cpu") {
                PinToCpus(ParseList(args[1]));
            } else {
                spinUs = static_cast<unsigned>(std::stoul(args[1]));
            }
            args.erase(args.begin(), args.begin() + 2);
        }
        if (args.size() == 2 && args[0] == "frame") {
            const int listener = Listen(args[1]);
            Ready();
            ServeFrames(listener, spinUs);
        }
        if (args.size() == 2 && args[0] == "zmq") {
            ServeZmq(args[1]);
        }
        if (args.size() == 6 && args[0] == "events") {
            ServeEvents(args[1], args[2], std::stol(args[3]),
                        static_cast<std::size_t>(std::stoul(args[4])), std::stol(args[5]));
        }
        std::fprintf(stderr,
                     "usage: vela_bench_server [--cpu LIST] [--spin-us N] frame PATH |\n"
                     "       zmq ENDPOINT |\n"
                     "       events REQUEST_PATH EVENT_PATH COUNT SIZE BATCH\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_bench_server: %s\n", error.what());
        return 1;
    }
}
