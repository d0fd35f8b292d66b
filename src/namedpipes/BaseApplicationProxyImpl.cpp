#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/FailureGuard.h"
#include "sdk/Pause.h"
#include "sdk/ProcessId.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

namespace {

using Vela::Client::Pipes::RequestMessage;
using Vela::Core::VelaString;
using Pipes = Vela::Communication::Pipes::Utils;
using Platform::FailureGuard;
using Reason = ProxyError::Reason;

constexpr int kLastAttempt = 10;
constexpr unsigned kPauseMilliseconds = 1000;

template <std::size_t N>
constexpr std::size_t LengthOf(const char (&)[N]) {
    return N - 1;
}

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

// Marks the pipe broken when the exchange it guards does not end by Done(): a thread that
// unwinds between the first byte of a request and the last of its reply (a cancelled thread, for
// one) must never leave a stream on which the next call would read this call's reply.
class BrokenUnlessDone {
public:
    explicit BrokenUnlessDone(void* handle) noexcept : handle_(handle) {}
    ~BrokenUnlessDone() {
        if (handle_ != nullptr) {
            Pipes::ShutdownPipe(handle_);
        }
    }
    BrokenUnlessDone(const BrokenUnlessDone&) = delete;
    BrokenUnlessDone& operator=(const BrokenUnlessDone&) = delete;
    void Done() noexcept { handle_ = nullptr; }

private:
    void* handle_;
};

}  // namespace

// One call on the connection: holds the call lock for the whole call and tells Cancel() and
// Close() that a call is in flight. Throws when the connection is closing.
class BaseApplicationProxyImpl::Call {
public:
    explicit Call(BaseApplicationProxyImpl& connection)
        : connection_(connection), lock_(connection.sync().call) {
        Sync& sync = connection.sync();
        std::lock_guard<std::mutex> state(sync.state);
        if (sync.closing) {
            throw ProxyError(Reason::Communication);
        }
        sync.inCall = true;
        sync.cancelled = false;
        connection.callProcess_.store(Platform::CurrentProcessId());
    }
    ~Call() {
        Sync& sync = connection_.sync();
        std::lock_guard<std::mutex> state(sync.state);
        sync.inCall = false;
        sync.cancelled = false;
        connection_.callProcess_.store(0);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    BaseApplicationProxyImpl& connection_;
    std::lock_guard<std::mutex> lock_;
};

BaseApplicationProxyImpl::BaseApplicationProxyImpl(const char* pipeName)
    : pipeName_(pipeName), timeoutMs_(TimeoutFromEnvironment()) {
    new (syncStorage_) Sync;
}

BaseApplicationProxyImpl::~BaseApplicationProxyImpl() {
    if (CallOfAnotherProcess()) {
        // A forked child's copy, made while the parent was in a call: that call has no thread
        // here to end it, and its locks and wake-up belong to it, so none is touched or
        // destroyed. The pipe, closed below, is this process's copy only.
        return;
    }
    FailureGuard([&] {
        Close();
        // The call in flight leaves before the pipe and this object go.
        std::lock_guard<std::mutex> call(sync().call);
    });
    sync().~Sync();
}

BaseApplicationProxyImpl::Sync& BaseApplicationProxyImpl::sync() const noexcept {
    return *std::launder(reinterpret_cast<Sync*>(syncStorage_));
}

bool BaseApplicationProxyImpl::CallOfAnotherProcess() const noexcept {
    const unsigned long process = callProcess_.load();
    return process != 0 && process != Platform::CurrentProcessId();
}

void BaseApplicationProxyImpl::SetRequestTimeout(unsigned milliseconds) noexcept {
    timeoutMs_.store(milliseconds);
}

void BaseApplicationProxyImpl::WakeCall() noexcept {
    if (pipe_.IsOpen()) {
        Pipes::ShutdownPipe(pipe_.Get());
    }
    sync().wake.notify_all();
}

void BaseApplicationProxyImpl::Cancel() noexcept {
    if (CallOfAnotherProcess()) {
        return;
    }
    FailureGuard([&] {
        std::lock_guard<std::mutex> state(sync().state);
        if (sync().inCall) {
            sync().cancelled = true;
            WakeCall();
        }
    });
}

void BaseApplicationProxyImpl::Close() noexcept {
    if (CallOfAnotherProcess()) {
        return;
    }
    FailureGuard([&] {
        std::lock_guard<std::mutex> state(sync().state);
        sync().closing = true;
        if (sync().inCall) {
            WakeCall();
        }
    });
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::StopReason() const noexcept {
    const Sync& state = sync();
    if (state.cancelled) {
        return Reason::Cancelled;
    }
    if (state.closing) {
        return Reason::Communication;
    }
    return std::nullopt;
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::Adopt(void* handle) {
    std::lock_guard<std::mutex> state(sync().state);
    if (Failure stopped = StopReason()) {
        Pipes::ClosePipe(handle);
        return stopped;
    }
    // Every attempt's result is the connection's handle, as the attempt left it.
    pipe_.Reset(handle);
    deadlineSet_ = false;
    return std::nullopt;
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::PauseBetweenAttempts() {
    std::unique_lock<std::mutex> state(sync().state);
    Platform::Pause(state, sync().wake, kPauseMilliseconds,
                    [this] { return StopReason().has_value(); });
    return StopReason();
}

void BaseApplicationProxyImpl::BeginExchange(unsigned milliseconds) {
    if (milliseconds == 0) {
        exchangeDeadline_ = Clock::time_point::max();
        if (deadlineSet_) {
            Pipes::SetDeadline(pipe_.Get(), 0);
            deadlineSet_ = false;
        }
        return;
    }
    exchangeDeadline_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    Pipes::SetDeadline(pipe_.Get(), milliseconds);
    deadlineSet_ = true;
}

ProxyError::Reason BaseApplicationProxyImpl::ExchangeFailure() const {
    {
        std::lock_guard<std::mutex> state(sync().state);
        if (Failure stopped = StopReason()) {
            return *stopped;
        }
    }
    // The pipe reports a passed deadline as any failed exchange; the clock tells them apart.
    return Clock::now() >= exchangeDeadline_ ? Reason::TimedOut : Reason::Communication;
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::Exchange(const char* method,
                                                                     std::size_t methodLength,
                                                                     const VelaString& data,
                                                                     VelaString* reply) {
    // A request carries data up to its first NUL byte. The string remembers where that is, so
    // that a large request is not walked again on each call.
    const RequestMessage::Parts request =
        RequestMessage::PartsOf(method, methodLength, data.c_str(), data.TextLength());
    void* const handle = pipe_.Get();
    BrokenUnlessDone exchange(handle);
    if (!Pipes::SendMessageParts(handle, request.part, RequestMessage::Parts::kCount)) {
        exchange.Done();  // A failed send leaves the pipe broken by itself.
        return ExchangeFailure();
    }
    if (reply != nullptr) {
        try {
            *reply = Pipes::ReadMessage(handle);
        } catch (...) {
            Platform::PassThreadExit();
            exchange.Done();  // So does a failed read.
            return ExchangeFailure();
        }
    }
    exchange.Done();
    return std::nullopt;
}

void BaseApplicationProxyImpl::Forget() noexcept {
    FailureGuard([&] {
        std::lock_guard<std::mutex> state(sync().state);
        pipe_.Close();
        deadlineSet_ = false;
    });
}

VelaString BaseApplicationProxyImpl::RegisterClient(const VelaString& data) {
    VelaString result;
    const Call call(*this);
    if (pipe_.IsOpen()) {
        throw ProxyError(Reason::AlreadyInitialized);
    }
    // With a deadline, the search for the server is part of the call: no pause starts that would
    // end after it, and the exchange gets what is left.
    const unsigned timeout = timeoutMs_.load();
    const Clock::time_point deadline =
        timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
    for (int attempt = 0; attempt <= kLastAttempt; ++attempt) {
        void* handle = nullptr;
        FailureGuard([&] { handle = Pipes::OpenPipe(pipeName_); });
        if (Failure stopped = Adopt(handle)) {
            throw ProxyError(*stopped);
        }
        if (!pipe_.IsOpen()) {
            if (timeout != 0 &&
                Clock::now() + std::chrono::milliseconds(kPauseMilliseconds) > deadline) {
                break;
            }
            if (Failure stopped = PauseBetweenAttempts()) {
                throw ProxyError(*stopped);
            }
            continue;
        }
        unsigned left = 0;
        if (timeout != 0) {
            const auto remaining =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = remaining < 1 ? 1u : static_cast<unsigned>(remaining);
        }
        BeginExchange(left);
        VelaString reply;
        if (Failure failed = Exchange("RegisterClient", LengthOf("RegisterClient"), data, &reply)) {
            // A registration the server never answered leaves nothing open: a retry can succeed.
            Forget();
            throw ProxyError(*failed);
        }
        result = std::move(reply);
        return result;
    }
    throw ProxyError(Reason::ServerNotFound);
}

VelaString BaseApplicationProxyImpl::Execute(const VelaString& data) {
    VelaString result;
    const Call call(*this);
    if (!pipe_.IsOpen()) {
        throw ProxyError(Reason::NotInitialized);
    }
    BeginExchange(timeoutMs_.load());
    VelaString reply;
    if (Failure failed = Exchange("Execute", LengthOf("Execute"), data, &reply)) {
        throw ProxyError(*failed);
    }
    result = std::move(reply);
    return result;
}

void BaseApplicationProxyImpl::DeRegisterClient(const VelaString& data) {
    const Call call(*this);
    if (!pipe_.IsOpen()) {
        throw ProxyError(Reason::NotInitialized);
    }
    // Whatever the send gives, the pipe is closed: this is also the way back from a broken one.
    Failure failed;
    FailureGuard([&] {
        BeginExchange(timeoutMs_.load());
        failed = Exchange("DeRegisterClient", LengthOf("DeRegisterClient"), data, nullptr);
    });
    Forget();
    if (failed == Reason::Cancelled) {
        throw ProxyError(Reason::Cancelled);
    }
}

BaseApplicationProxyImpl& BaseApplicationProxyImpl::Of(BaseApplicationProxyImpl* connection) {
    if (connection == nullptr) {
        throw ProxyError(Reason::NotInitialized);
    }
    return *connection;
}

VelaString BaseApplicationProxyImpl::BuildMessage(const VelaString& method,
                                                  const VelaString& data) const {
    const VelaString message = RequestMessage::Encode(method.c_str(), data.c_str(), data.length());
    // An envelope is text: it ends at its first NUL, as one made from NUL-terminated text does.
    if (std::memchr(message.c_str(), '\0', message.length()) != nullptr) {
        return VelaString(message.c_str());
    }
    return message;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
