#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "common/PipeHandle.h"
#include "common/Trace.h"
#include "posix/Handle.h"
#include "posix/Pipe.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

struct PipeServer::State {
    Posix::UniqueFd fd;
    std::string path;
    ino_t inode = 0;
    std::atomic<bool> shutdown{false};
};

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a server answers on `path`; a socket file that nobody serves is stale.
bool Served(const std::string& path) {
    const Posix::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) {
        return false;
    }
    const sockaddr_un address = AddressOf(path);
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

PipeServer::PipeServer(const Core::VelaString& name) {
    auto state = std::make_unique<State>();
    std::string path;
    if (!Posix::PipePath(name, path)) {
        throw std::runtime_error(std::string("invalid pipe name: ") + name.c_str());
    }
    const std::string directory = path.substr(0, path.rfind('/'));
    if (!Posix::PrivateDirectory(directory, true)) {
        throw std::runtime_error("pipe directory " + directory +
                                 " is not a directory of this user closed to others");
    }
    state->fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->fd) {
        Fail("socket");
    }
    const sockaddr_un address = AddressOf(path);
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    if (bind(state->fd.get(), where, sizeof address) != 0) {
        if (errno != EADDRINUSE || Served(path)) {
            Fail("cannot serve pipe " + path);
        }
        unlink(path.c_str());
        if (bind(state->fd.get(), where, sizeof address) != 0) {
            Fail("cannot serve pipe " + path);
        }
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        state->inode = info.st_ino;
    }
    state->path = path;
    if (listen(state->fd.get(), 128) != 0) {
        Fail("listen");
    }
    state_ = state.release();
}

PipeServer::~PipeServer() {
    Shutdown();
    state_->fd.reset();
    // Remove the socket only if it is still ours: a later server may have replaced it.
    struct stat info {};
    if (!state_->path.empty() && stat(state_->path.c_str(), &info) == 0 &&
        info.st_ino == state_->inode) {
        unlink(state_->path.c_str());
    }
    delete state_;
}

void* PipeServer::Accept() {
    while (!state_->shutdown.load()) {
        Posix::UniqueFd client(accept4(state_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (state_->shutdown.load()) {
                break;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(10000);  // Out of descriptors: give the process a moment to free some.
                continue;
            }
            return nullptr;
        }
        if (state_->shutdown.load()) {
            break;
        }
        if (!Posix::PeerIsSameUser(client.get())) {
            VELA_TRACE_LINE("refused a client of another user on %s", state_->path.c_str());
            continue;  // Another user's client: closed, and we wait for the next one.
        }
        // Out of memory: this client is closed and the server goes on with the next.
        if (void* handle =
                Vela::Pipes::NewHandle(new (std::nothrow) Backend::Pipe(std::move(client)))) {
            return handle;
        }
    }
    return nullptr;
}

void PipeServer::Shutdown() {
    state_->shutdown.store(true);
    // Wakes a thread blocked in accept(): on Linux it returns EINVAL.
    shutdown(state_->fd.get(), SHUT_RDWR);
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes
