#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <streambuf>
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

// The bytes of the envelope besides the method name and the data.
constexpr std::size_t kFixedEnvelopeBytes = 23;

// The string stream's buffer: its text allocates through velastlallocator, once, at the
// envelope's length, so that writing the pieces neither grows nor copies it, and the finished
// text is read in place.
class EnvelopeBuffer : public std::streambuf {
public:
    explicit EnvelopeBuffer(std::size_t length) { text_.reserve(length); }

    // The text written so far, NUL-terminated.
    const char* Text() const noexcept { return text_.c_str(); }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        text_.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

private:
    std::basic_string<char, std::char_traits<char>, velastlallocator<char>> text_;
};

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
            const VelaString message = BuildMessage("RegisterClient", VelaString(data));
            if (Pipes::SendMessageW(pipeHandle_, message)) {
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
        bool ok = false;
        {
            // The request is released once sent, so that it and the reply never take memory at
            // the same time.
            const VelaString message = BuildMessage("Execute", VelaString(data));
            ok = Pipes::SendMessageW(pipeHandle_, message);
        }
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
        const VelaString message = BuildMessage("DeRegisterClient", VelaString(data));
        Pipes::SendMessageW(pipeHandle_, message);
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
    EnvelopeBuffer buffer(kFixedEnvelopeBytes + method.length() + data.length());
    std::ostream stream(&buffer);
    // A piece the buffer could not take must fail the request, not send a shortened envelope.
    stream.exceptions(std::ios::badbit);
    // Adjacent fixed pieces are joined by the compiler: one insertion each, the same bytes.
    stream << "{"
              "\"method\": "
              "\"";
    stream.write(method.c_str(), static_cast<std::streamsize>(method.length()));
    stream << "\","
              "\"data\": ";
    stream.write(data.c_str(), static_cast<std::streamsize>(data.length()));
    stream << "}";
    return VelaString(buffer.Text());
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
