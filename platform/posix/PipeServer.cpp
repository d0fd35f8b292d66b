#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "posix/PipeHandle.h"
#include "posix/PosixPipe.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

struct PipeServer::State {
    int fd = -1;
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
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const sockaddr_un address = AddressOf(path);
    const bool served =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return served;
}

}  // namespace

PipeServer::PipeServer(const Core::VelaString& name) : state_(new State) {
    try {
        std::string path;
        if (!Posix::PipePath(name, path)) {
            throw std::runtime_error(std::string("invalid pipe name: ") + name.c_str());
        }
        const std::string directory = path.substr(0, path.rfind('/'));
        if (!Posix::PrivateDirectory(directory, true)) {
            throw std::runtime_error("pipe directory " + directory +
                                     " is not a directory of this user closed to others");
        }
        state_->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (state_->fd < 0) {
            Fail("socket");
        }
        const sockaddr_un address = AddressOf(path);
        if (bind(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EADDRINUSE || Served(path)) {
                Fail("cannot serve pipe " + path);
            }
            unlink(path.c_str());
            if (bind(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0) {
                Fail("cannot serve pipe " + path);
            }
        }
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) {
            state_->inode = info.st_ino;
        }
        state_->path = path;
        if (listen(state_->fd, 128) != 0) {
            Fail("listen");
        }
    } catch (...) {
        if (state_->fd >= 0) {
            close(state_->fd);
        }
        delete state_;
        throw;
    }
}

PipeServer::~PipeServer() {
    Shutdown();
    close(state_->fd);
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
        const int client = accept4(state_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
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
            close(client);
            break;
        }
        if (!Posix::PeerIsSameUser(client)) {
            close(client);
            continue;
        }
        return new Posix::PipeHandle(client);
    }
    return nullptr;
}

void PipeServer::Shutdown() {
    state_->shutdown.store(true);
    // Wakes a thread blocked in accept(): on Linux it returns EINVAL.
    shutdown(state_->fd, SHUT_RDWR);
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes
