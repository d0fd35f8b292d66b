#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/PipeHandle.h"
#include "win32/Handle.h"
#include "win32/Pipe.h"
#include "win32/ServerPipeSecurity.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

struct PipeServer::State {
    std::wstring path;
    Win32::ServerPipeSecurity security;  // Given to every instance.
    // The instance that the next client connects to; a fresh one is made as soon as a client
    // takes it, so that clients rarely find every instance busy.
    Win32::UniqueHandle pending;
    Win32::UniqueHandle connected;  // Signalled when a client connects to `pending`.
    Win32::UniqueHandle stop;
    std::atomic<bool> shutdown{false};
};

namespace {

constexpr DWORD kBufferSize = 64 * 1024;

Win32::UniqueHandle NewInstance(const std::wstring& path, SECURITY_ATTRIBUTES* security,
                                bool first) {
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode =
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    // Only this user and LocalSystem may open the pipe, the handle is not inheritable, and every
    // client's user is still checked on connection.
    return Win32::UniqueHandle(CreateNamedPipeW(path.c_str(), openMode, pipeMode,
                                                PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize,
                                                0, security));
}

}  // namespace

PipeServer::PipeServer(const Core::VelaString& name) : state_(new State) {
    try {
        if (!Win32::PipePath(name, state_->path)) {
            throw std::runtime_error(std::string("invalid pipe name: ") + name.c_str());
        }
        state_->connected = Win32::NewEvent();
        state_->stop = Win32::NewEvent();
        if (!state_->connected || !state_->stop) {
            throw std::runtime_error("cannot create events: " + Win32::ErrorText(GetLastError()));
        }
        // The first instance fails when another server already serves the name.
        state_->pending = NewInstance(state_->path, state_->security.Attributes(), true);
        if (!state_->pending) {
            throw std::runtime_error(std::string("cannot serve pipe ") + name.c_str() + ": " +
                                     Win32::ErrorText(GetLastError()));
        }
    } catch (...) {
        delete state_;
        throw;
    }
}

PipeServer::~PipeServer() {
    Shutdown();
    delete state_;
}

void* PipeServer::Accept() {
    while (!state_->shutdown.load()) {
        if (!state_->pending) {
            state_->pending = NewInstance(state_->path, state_->security.Attributes(), false);
            if (!state_->pending) {
                return nullptr;
            }
        }
        OVERLAPPED operation{};
        operation.hEvent = state_->connected.get();
        HANDLE instance = state_->pending.get();
        bool ok = ConnectNamedPipe(instance, &operation) != 0;
        DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        if (code == ERROR_IO_PENDING) {
            HANDLE waits[2] = {state_->connected.get(), state_->stop.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(instance, &operation);
                DWORD ignored = 0;
                GetOverlappedResult(instance, &operation, &ignored, TRUE);
                break;
            }
            DWORD ignored = 0;
            ok = GetOverlappedResult(instance, &operation, &ignored, FALSE) != 0;
            code = ok ? ERROR_SUCCESS : GetLastError();
        }
        if (!ok && code != ERROR_PIPE_CONNECTED) {
            // A client that came and went before we saw it: make the instance ready again.
            state_->pending.reset();
            if (code != ERROR_NO_DATA && code != ERROR_BROKEN_PIPE) {
                return nullptr;
            }
            continue;
        }
        Win32::UniqueHandle client = std::move(state_->pending);
        if (state_->shutdown.load()) {
            break;
        }
        state_->pending = NewInstance(state_->path, state_->security.Attributes(), false);
        ULONG clientId = 0;
        if (!GetNamedPipeClientProcessId(client.get(), &clientId) ||
            !Win32::ProcessIsOfThisUser(clientId, false)) {
            continue;  // Another user's client: closed, and we wait for the next one.
        }
        // Out of events or memory: this client is closed and the server goes on with the next.
        if (void* handle = Vela::Pipes::NewHandle(Win32::Wrap(std::move(client)))) {
            return handle;
        }
    }
    return nullptr;
}

void PipeServer::Shutdown() {
    state_->shutdown.store(true);
    SetEvent(state_->stop.get());
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes
