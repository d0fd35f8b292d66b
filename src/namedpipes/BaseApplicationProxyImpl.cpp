#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "sdk/FailureGuard.h"
#include "sdk/Pause.h"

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

// The envelope's five pieces, {"method": "<method>","data": <data>}, in the order they are sent.
// Built in place from the caller's text, so that a request takes no memory of its own.
struct Envelope {
    Envelope(const char* method, std::size_t methodLength, const char* data, std::size_t dataLength)
        : parts{{"{\"method\": \"", 12},
                {method, methodLength},
                {"\",\"data\": ", 10},
                {data, dataLength},
                {"}", 1}} {}
    Pipes::MessagePart parts[5];
    static constexpr std::size_t kCount = 5;
};

template <std::size_t N>
bool SendEnvelope(void* handle, const char (&method)[N], const char* data) {
    const char* text = data == nullptr ? "" : data;
    const Envelope envelope(method, N - 1, text, std::strlen(text));
    return Pipes::SendMessageParts(handle, envelope.parts, Envelope::kCount);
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
            if (SendEnvelope(pipeHandle_, "RegisterClient", data)) {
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
        const bool ok = SendEnvelope(pipeHandle_, "Execute", data);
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
        SendEnvelope(pipeHandle_, "DeRegisterClient", data);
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
    // The same pieces as a request sends, joined.
    const Envelope envelope(method.c_str(), method.length(), data.c_str(), data.length());
    std::size_t length = 0;
    for (const Pipes::MessagePart& part : envelope.parts) {
        length += part.length;
    }
    char* into = nullptr;
    VelaString message = VelaString::WithBuffer(length, into);
    for (const Pipes::MessagePart& part : envelope.parts) {
        std::memcpy(into, part.data, part.length);
        into += part.length;
    }
    // An envelope is text: it ends at its first NUL, as one made from NUL-terminated text does.
    if (std::memchr(message.c_str(), '\0', length) != nullptr) {
        return VelaString(message.c_str());
    }
    return message;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
