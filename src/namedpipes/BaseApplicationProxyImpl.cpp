#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

const char* const kFailed = "Failed to communicate with the server.";

// VELA_REQUEST_TIMEOUT_MS as a number of milliseconds; unset, empty or not a plain decimal
// number means no deadline.
unsigned TimeoutFromEnvironment() {
    const char* text = std::getenv("VELA_REQUEST_TIMEOUT_MS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    unsigned long long value = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned>(*at - '0');
        if (value > UINT_MAX) {
            return UINT_MAX;
        }
    }
    return static_cast<unsigned>(value);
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
    : pipeHandle_(kNoPipe), pipeName_(pipeName), timeoutMs_(TimeoutFromEnvironment()) {}

BaseApplicationProxyImpl::~BaseApplicationProxyImpl() {
    FailureGuard([&] {
        closing_.store(true);
        if (!callMutex_.try_lock()) {
            // A call is in progress on another thread: end its wait on the server, then let it
            // leave before the pipe and this object go.
            {
                std::lock_guard<std::mutex> handle(handleMutex_);
                if (!MeansNoPipe(pipeHandle_)) {
                    Pipes::ShutdownPipe(pipeHandle_);
                }
            }
            callMutex_.lock();
        }
        std::lock_guard<std::mutex> call(callMutex_, std::adopt_lock);
        Pipes::ClosePipe(pipeHandle_);
    });
}

void BaseApplicationProxyImpl::SetRequestTimeout(unsigned milliseconds) noexcept {
    timeoutMs_.store(milliseconds);
}

void BaseApplicationProxyImpl::BeginExchange() {
    const unsigned milliseconds = timeoutMs_.load();
    if (milliseconds != 0 || deadlineSet_) {
        Pipes::SetDeadline(pipeHandle_, milliseconds);
        deadlineSet_ = milliseconds != 0;
    }
}

void BaseApplicationProxyImpl::Forget() {
    FailureGuard([&] {
        std::lock_guard<std::mutex> handle(handleMutex_);
        Pipes::ClosePipe(pipeHandle_);
        pipeHandle_ = kNoPipe;
    });
}

VelaString BaseApplicationProxyImpl::RegisterClient(const char* data) {
    std::lock_guard<std::mutex> call(callMutex_);
    VelaString result;
    if (!MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is already initialized");
    }
    bool exchanged = false;
    FailureGuard([&] {
        VelaString reply;
        for (int attempt = 0; attempt <= kLastAttempt && !closing_.load(); ++attempt) {
            void* handle = nullptr;
            FailureGuard([&] { handle = Pipes::OpenPipe(pipeName_); });
            {
                std::lock_guard<std::mutex> guard(handleMutex_);
                pipeHandle_ = handle;
                deadlineSet_ = false;
            }
            if (MeansNoPipe(pipeHandle_)) {
                Platform::Pause(kPauseMilliseconds);
                continue;
            }
            BeginExchange();
            if (SendEnvelope(pipeHandle_, "RegisterClient", data)) {
                reply = Pipes::ReadMessage(pipeHandle_);
                exchanged = true;
            }
            break;
        }
        result = reply;
    });
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error(closing_.load() ? kFailed
                                                 : "Running instance of the server not found.");
    }
    if (!exchanged) {
        // A registration the server never answered leaves nothing open, so that a retry can
        // succeed.
        Forget();
        throw std::runtime_error(kFailed);
    }
    return result;
}

VelaString BaseApplicationProxyImpl::Execute(const char* data) {
    std::lock_guard<std::mutex> call(callMutex_);
    VelaString result;
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    bool sent = false;
    FailureGuard([&] {
        BeginExchange();
        const bool ok = SendEnvelope(pipeHandle_, "Execute", data);
        VelaString reply = ok ? Pipes::ReadMessage(pipeHandle_) : VelaString();
        sent = ok;
        result = std::move(reply);
    });
    if (!sent) {
        throw std::runtime_error(kFailed);
    }
    return result;
}

void BaseApplicationProxyImpl::DeRegisterClient(const char* data) {
    std::lock_guard<std::mutex> call(callMutex_);
    if (MeansNoPipe(pipeHandle_)) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    FailureGuard([&] {
        BeginExchange();
        SendEnvelope(pipeHandle_, "DeRegisterClient", data);
        Forget();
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
