#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sdk/FailureGuard.h"
#include "sdk/Pause.h"
#include "sdk/velastlallocator.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

namespace {

using Vela::Core::VelaString;
using Pipes = Vela::Communication::Pipes::Utils;
using Platform::FailureGuard;

void* const kNoPipe = reinterpret_cast<void*>(~static_cast<std::uintptr_t>(0));
constexpr int kLastAttempt = 10;
constexpr unsigned kPauseMilliseconds = 1000;

bool MeansNoPipe(void* handle) {
    return handle == nullptr || handle == kNoPipe;
}

}  // namespace

BaseApplicationProxyImpl::BaseApplicationProxyImpl(const char* pipeName)
    : pipeHandle_(kNoPipe), pipeName_(pipeName) {}

BaseApplicationProxyImpl::~BaseApplicationProxyImpl() {
    FailureGuard([&] { Pipes::ClosePipe(pipeHandle_); });
}

VelaString BaseApplicationProxyImpl::RegisterClient(const char* data) {
    VelaString result;
    if (!MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is already initialized");
    }
    FailureGuard([&] {
        VelaString reply;
        for (int attempt = 0; attempt <= kLastAttempt; ++attempt) {
            void* handle = nullptr;
            FailureGuard([&] { handle = Pipes::OpenPipe(pipeName_); });
            pipeHandle_ = handle;
            if (MeansNoPipe(pipeHandle_)) {
                Platform::Pause(kPauseMilliseconds);
                continue;
            }
            const VelaString message = BuildMessage("RegisterClient", VelaString(data));
            if (Pipes::SendMessageW(pipeHandle_, message)) {
                reply = Pipes::ReadMessage(pipeHandle_);
            }
            break;
        }
        result = reply;
    });
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("Running instance of the server not found.");
    }
    return result;
}

VelaString BaseApplicationProxyImpl::Execute(const char* data) {
    VelaString result;
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    bool sent = false;
    FailureGuard([&] {
        const VelaString message = BuildMessage("Execute", VelaString(data));
        const bool ok = Pipes::SendMessageW(pipeHandle_, message);
        VelaString reply = ok ? Pipes::ReadMessage(pipeHandle_) : VelaString();
        sent = ok;
        result = std::move(reply);
    });
    if (!sent) {
        throw std::runtime_error("Failed to communicate with the server.");
    }
    return result;
}

void BaseApplicationProxyImpl::DeRegisterClient(const char* data) {
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    FailureGuard([&] {
        const VelaString message = BuildMessage("DeRegisterClient", VelaString(data));
        Pipes::SendMessageW(pipeHandle_, message);
        Pipes::ClosePipe(pipeHandle_);
        pipeHandle_ = kNoPipe;
    });
}

BaseApplicationProxyImpl& BaseApplicationProxyImpl::Of(BaseApplicationProxyImpl* connection) {
    if (connection == nullptr) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    return *connection;
}

VelaString BaseApplicationProxyImpl::BuildMessage(const VelaString& method,
                                                  const VelaString& data) const {
    using Stream = std::basic_ostringstream<char, std::char_traits<char>, velastlallocator<char>>;
    Stream stream;
    stream << "{"
           << "\"method\": "
           << "\"";
    stream.write(method.c_str(), static_cast<std::streamsize>(method.length()));
    stream << "\","
           << "\"data\": ";
    stream.write(data.c_str(), static_cast<std::streamsize>(data.length()));
    stream << "}";
    return VelaString(stream.str().c_str());
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
