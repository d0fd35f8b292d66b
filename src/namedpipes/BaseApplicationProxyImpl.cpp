#include "namedpipes/BaseApplicationProxyImpl.h"

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <VelaCore/Core/Thread.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/FailureGuard.h"
#include "sdk/Pause.h"
#include "sdk/Wait.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

namespace {

using Vela::Client::Pipes::RequestMessage;
using Vela::Core::VelaString;
using Pipes = Vela::Communication::Pipes::Utils;
using Platform::FailureGuard;
using Reason = ProxyError::Reason;
using Clock = std::chrono::steady_clock;

constexpr int kLastAttempt = 10;
constexpr unsigned kPauseMilliseconds = 1000;

template <std::size_t N>
constexpr std::size_t LengthOf(const char (&)[N]) {
    return N - 1;
}

// The environment variable `name` as a plain decimal number (at most UINT_MAX); unset, empty or
// anything else is 0.
unsigned NumberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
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

}  // namespace

// One call on the connection, from the moment it asks for its turn until it leaves: it waits for
// the turn, tells Cancel(), its token and Close() that it is in flight, and decides its outcome
// once. Throws when its token was triggered first (Cancelled) or the connection is closing.
class BaseApplicationProxyImpl::Call final : public CancelState::Waiter {
public:
    Call(BaseApplicationProxyImpl& connection, const CallSettings& settings)
        : connection_(connection), token_(settings.cancel) {
        // Before anything else: a token triggered already ends the call with nothing sent.
        if (token_ != nullptr && !token_->Watch(*this)) {
            throw ProxyError(Reason::Cancelled);
        }
        try {
            Sync& sync = connection.sync();
            std::unique_lock<std::mutex> state(sync.state);
            if (connection.CallOfAnotherProcess()) {
                // The parent's call, cut off in the middle of its exchange by the fork.
                throw ProxyError(Reason::Communication);
            }
            ++sync.users;
            Platform::Wait(sync.changed, state,
                           [&] { return cancelled_ || sync.closing || sync.current == nullptr; });
            if (Failure stopped = StopReason()) {
                Leave(sync);
                throw ProxyError(*stopped);
            }
            sync.current = this;
            admitted_ = true;
            connection.callProcess_.store(Vela::Core::Thread::CurrentProcessId());
        } catch (...) {
            if (token_ != nullptr) {
                token_->Unwatch(*this);
            }
            throw;
        }
    }

    ~Call() {
        // First out of the token's list, without the state lock, which its trigger takes.
        if (token_ != nullptr) {
            token_->Unwatch(*this);
        }
        Sync& sync = connection_.sync();
        std::lock_guard<std::mutex> state(sync.state);
        sync.current = nullptr;
        connection_.callProcess_.store(0);
        Leave(sync);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The token's cancel: ends the wait for the turn, or the exchange under way, unless the
    // outcome is decided.
    void Cancel() noexcept override {
        FailureGuard([&] {
            std::lock_guard<std::mutex> state(connection_.sync().state);
            Stop();
        });
    }

    // With the state lock held: the cancel itself.
    void Stop() noexcept {
        if (decided_) {
            return;
        }
        cancelled_ = true;
        if (admitted_) {
            connection_.WakeCall();
        } else {
            connection_.sync().changed.notify_all();
        }
    }

    // With the state lock held: why the call must stop (Cancelled, or Communication once
    // closing), or nothing.
    Failure StopReason() const noexcept {
        if (cancelled_) {
            return Reason::Cancelled;
        }
        if (connection_.sync().closing) {
            return Reason::Communication;
        }
        return std::nullopt;
    }

    // The outcome of the call, decided once from how its exchange ended: nothing for a success
    // that no cancel or close reached first; otherwise the reason, with the pipe broken. From
    // then on a cancel or a close does nothing to this call.
    Failure Decide(Outcome outcome) {
        std::lock_guard<std::mutex> state(connection_.sync().state);
        decided_ = true;
        if (Failure stopped = StopReason()) {
            connection_.broken_ = true;
            return stopped;
        }
        switch (outcome) {
            case Outcome::kDone:
                return std::nullopt;
            case Outcome::kTimedOut:
                connection_.broken_ = true;
                return Reason::TimedOut;
            default:
                connection_.broken_ = true;
                return Reason::Communication;
        }
    }

    bool Decided() const noexcept { return decided_; }

private:
    void Leave(Sync& sync) noexcept {
        --sync.users;
        sync.changed.notify_all();
    }

    BaseApplicationProxyImpl& connection_;
    CancelState* const token_;
    // Under the state lock.
    bool admitted_ = false;
    bool cancelled_ = false;
    bool decided_ = false;
};

BaseApplicationProxyImpl::BaseApplicationProxyImpl(const char* pipeName)
    : pipeName_(pipeName),
      timeoutMs_(NumberFromEnvironment("VELA_REQUEST_TIMEOUT_MS")),
      spinUs_(NumberFromEnvironment("VELA_SPIN_US")) {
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
        // The calls in flight and those waiting for their turn leave before the pipe and this
        // object go.
        std::unique_lock<std::mutex> state(sync().state);
        Platform::Wait(sync().changed, state, [&] { return sync().users == 0; });
    });
    sync().~Sync();
}

BaseApplicationProxyImpl::Sync& BaseApplicationProxyImpl::sync() const noexcept {
    return *std::launder(reinterpret_cast<Sync*>(syncStorage_));
}

bool BaseApplicationProxyImpl::CallOfAnotherProcess() const noexcept {
    const unsigned long process = callProcess_.load();
    return process != 0 && process != Vela::Core::Thread::CurrentProcessId();
}

void BaseApplicationProxyImpl::SetRequestTimeout(unsigned milliseconds) noexcept {
    timeoutMs_.store(milliseconds);
}

void BaseApplicationProxyImpl::SetSpin(unsigned microseconds) noexcept {
    spinUs_.store(microseconds);
}

unsigned BaseApplicationProxyImpl::TimeoutOf(const CallSettings& settings) const noexcept {
    return settings.timeoutMs != 0 ? settings.timeoutMs : timeoutMs_.load();
}

void BaseApplicationProxyImpl::WakeCall() noexcept {
    if (pipe_.IsOpen()) {
        Pipes::ShutdownPipe(pipe_.Get());
    }
    sync().changed.notify_all();
}

void BaseApplicationProxyImpl::Cancel() noexcept {
    if (CallOfAnotherProcess()) {
        return;
    }
    FailureGuard([&] {
        std::lock_guard<std::mutex> state(sync().state);
        if (sync().current != nullptr) {
            sync().current->Stop();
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
        if (sync().current != nullptr && !sync().current->Decided()) {
            WakeCall();
        }
        sync().changed.notify_all();
    });
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::Adopt(Call& call, void* handle) {
    std::lock_guard<std::mutex> state(sync().state);
    if (Failure stopped = call.StopReason()) {
        Pipes::ClosePipe(handle);
        return stopped;
    }
    // Every attempt's result is the connection's handle, as the attempt left it.
    pipe_.Reset(handle);
    broken_ = false;
    deadlineSet_ = false;
    pipeSpinUs_ = 0;
    return std::nullopt;
}

BaseApplicationProxyImpl::Failure BaseApplicationProxyImpl::PauseBetweenAttempts(
    Call& call, unsigned milliseconds) {
    std::unique_lock<std::mutex> state(sync().state);
    Platform::Pause(state, sync().changed, milliseconds,
                    [&call] { return call.StopReason().has_value(); });
    return call.StopReason();
}

void BaseApplicationProxyImpl::BeginExchange(unsigned milliseconds) {
    // Given to the pipe only when it changes: the pipe learns from its spins how its server
    // answers, and a spin set anew would start that again.
    const unsigned spin = spinUs_.load();
    if (spin != pipeSpinUs_) {
        Pipes::SetSpin(pipe_.Get(), spin);
        pipeSpinUs_ = spin;
    }
    if (milliseconds == 0) {
        if (deadlineSet_) {
            Pipes::SetDeadline(pipe_.Get(), 0);
            deadlineSet_ = false;
        }
        return;
    }
    Pipes::SetDeadline(pipe_.Get(), milliseconds);
    deadlineSet_ = true;
}

BaseApplicationProxyImpl::Outcome BaseApplicationProxyImpl::Exchange(const char* method,
                                                                     std::size_t methodLength,
                                                                     const VelaString& data,
                                                                     VelaString* reply) {
    // A request carries data up to its first NUL byte. The string remembers where that is, so
    // that a large request is not walked again on each call.
    const RequestMessage::Parts request =
        RequestMessage::PartsOf(method, methodLength, data.c_str(), data.TextLength());
    void* const handle = pipe_.Get();
    // A thread that unwinds between the first byte of a request and the last of its reply (a
    // cancelled thread, for one) must never leave a stream on which the next call would read
    // this call's reply.
    struct BrokenUnlessWhole {
        bool& broken;
        bool whole = false;
        ~BrokenUnlessWhole() {
            if (!whole) {
                broken = true;
            }
        }
    } exchange{broken_};
    Outcome outcome = Pipes::Send(handle, request.part, RequestMessage::Parts::kCount);
    if (outcome == Outcome::kDone && reply != nullptr) {
        outcome = Pipes::Read(handle, *reply);
    }
    exchange.whole = outcome == Outcome::kDone;
    return outcome;
}

void BaseApplicationProxyImpl::Forget() noexcept {
    FailureGuard([&] {
        std::lock_guard<std::mutex> state(sync().state);
        pipe_.Close();
        broken_ = false;
        deadlineSet_ = false;
        pipeSpinUs_ = 0;
    });
}

VelaString BaseApplicationProxyImpl::Execute(const VelaString& data) {
    return Execute(data, CallSettings{});
}

VelaString BaseApplicationProxyImpl::RegisterClient(const VelaString& data) {
    return RegisterClient(data, CallSettings{});
}

void BaseApplicationProxyImpl::DeRegisterClient(const VelaString& data) {
    DeRegisterClient(data, CallSettings{});
}

VelaString BaseApplicationProxyImpl::RegisterClient(const VelaString& data,
                                                    const CallSettings& settings) {
    VelaString result;
    Call call(*this, settings);
    if (pipe_.IsOpen()) {
        throw ProxyError(Reason::AlreadyInitialized);
    }
    // With a deadline, the search for the server is part of the call: the last pause ends at
    // the deadline, one more attempt is made then, and the exchange gets what is left.
    const unsigned timeout = TimeoutOf(settings);
    const Clock::time_point deadline =
        timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
    bool atTheDeadline = false;  // The attempt after a pause cut to end at the deadline.
    for (int attempt = 0; attempt <= kLastAttempt; ++attempt) {
        void* handle = nullptr;
        Outcome opened = Outcome::kNotFound;
        FailureGuard([&] { opened = Pipes::Open(pipeName_, handle); });
        if (Failure stopped = Adopt(call, handle)) {
            throw ProxyError(*stopped);
        }
        if (opened == Outcome::kNoResources) {
            // This side lacks a descriptor or memory: no server is missing, and waiting for one
            // would not mend it.
            throw ProxyError(Reason::Communication);
        }
        if (!pipe_.IsOpen()) {
            unsigned pause = kPauseMilliseconds;
            if (timeout != 0) {
                const Clock::time_point now = Clock::now();
                if (atTheDeadline || now >= deadline) {
                    break;
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                if (left <= kPauseMilliseconds) {
                    pause = static_cast<unsigned>(left);
                    atTheDeadline = true;
                }
            }
            if (Failure stopped = PauseBetweenAttempts(call, pause)) {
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
        const Outcome exchanged =
            Exchange("RegisterClient", LengthOf("RegisterClient"), data, &reply);
        if (Failure failed = call.Decide(exchanged)) {
            // A registration the server never answered leaves nothing open: a retry can succeed.
            Forget();
            throw ProxyError(*failed);
        }
        result = std::move(reply);
        return result;
    }
    throw ProxyError(Reason::ServerNotFound);
}

VelaString BaseApplicationProxyImpl::Execute(const VelaString& data, const CallSettings& settings) {
    VelaString result;
    Call call(*this, settings);
    if (!pipe_.IsOpen()) {
        throw ProxyError(Reason::NotInitialized);
    }
    if (broken_) {
        throw ProxyError(Reason::Communication);
    }
    BeginExchange(TimeoutOf(settings));
    VelaString reply;
    if (Failure failed = call.Decide(Exchange("Execute", LengthOf("Execute"), data, &reply))) {
        throw ProxyError(*failed);
    }
    result = std::move(reply);
    return result;
}

void BaseApplicationProxyImpl::DeRegisterClient(const VelaString& data,
                                                const CallSettings& settings) {
    Call call(*this, settings);
    if (!pipe_.IsOpen()) {
        throw ProxyError(Reason::NotInitialized);
    }
    // Whatever the send gives, the pipe is closed: this is also the way back from a broken one,
    // on which nothing is sent.
    Failure failed;
    if (!broken_) {
        FailureGuard([&] {
            BeginExchange(TimeoutOf(settings));
            failed = call.Decide(
                Exchange("DeRegisterClient", LengthOf("DeRegisterClient"), data, nullptr));
        });
    }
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
