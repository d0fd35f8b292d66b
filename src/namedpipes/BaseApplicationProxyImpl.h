#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "namedpipes/OwnedPipe.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The request channel: the one object that holds the request pipe to the server, carries out the
// exchanges and decides the outcome of every call. Each failure is thrown as a ProxyError.
//
// Calls are taken one at a time, so that a reply always reaches the call whose request it
// answers. An exchange that does not end whole (its send or read failed, its deadline passed, a
// cancel or close cut it, its thread unwound in the middle) leaves the pipe broken: later
// requests on it fail without touching the stream, until DeRegisterClient closes it. Cancel()
// and Close() may come from any thread while a call is in flight.
class BaseApplicationProxyImpl : public Vela::Core::AllocatableObject {
public:
    // Keeps the name and reads VELA_REQUEST_TIMEOUT_MS; opens nothing.
    explicit BaseApplicationProxyImpl(const char* pipeName);
    // Close(), then waits for the call in flight to leave and closes the pipe without sending
    // anything. Never throws. In a forked child whose parent was in a call at the fork, it waits
    // for nothing: that call has no thread here.
    virtual ~BaseApplicationProxyImpl();
    BaseApplicationProxyImpl(const BaseApplicationProxyImpl&) = delete;
    BaseApplicationProxyImpl& operator=(const BaseApplicationProxyImpl&) = delete;

    // The three requests. Data ends at its first NUL byte.
    //
    // Sends an Execute request on the open pipe and returns the reply.
    virtual Vela::Core::VelaString Execute(const Vela::Core::VelaString& data);
    // Opens the pipe (up to 11 attempts, a 1000 ms pause after each failed one, all within the
    // deadline when one is set), sends the registration and returns the reply. A registration
    // that is not answered closes the pipe again, so that a retry starts afresh.
    virtual Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data);
    // Sends a deregistration on the open pipe (unless it is broken), reads nothing and closes
    // the pipe; throws only NotInitialized, and Cancelled once the pipe is closed.
    virtual void DeRegisterClient(const Vela::Core::VelaString& data);

    // The deadline of each later call, in milliseconds; 0 waits as long as the server takes.
    // Any thread.
    void SetRequestTimeout(unsigned milliseconds) noexcept;
    // Ends the call in flight at once (it throws Cancelled); with none, changes nothing. Any
    // thread; never blocks or throws.
    void Cancel() noexcept;
    // Wakes the call in flight (it fails as a failed exchange) and makes every later call fail
    // at once: the first step of taking the connection down while other threads may still call
    // it. Any thread; never blocks or throws.
    void Close() noexcept;

    // The connection an owner holds; one that could not be created (null) answers like one whose
    // pipe is not open.
    static BaseApplicationProxyImpl& Of(BaseApplicationProxyImpl* connection);

    // The request envelope, {"method": "<method>","data": <data>}, as one text that ends at its
    // first NUL byte.
    Vela::Core::VelaString BuildMessage(const Vela::Core::VelaString& method,
                                        const Vela::Core::VelaString& data) const;

private:
    using Failure = std::optional<ProxyError::Reason>;
    using Clock = std::chrono::steady_clock;
    class Call;

    // What the calling thread shares with Cancel() and Close().
    struct Sync {
        std::mutex call;               // Held across each call.
        std::mutex state;              // Guards what follows, and every change of the pipe.
        std::condition_variable wake;  // Cuts the pause between attempts short.
        bool inCall = false;
        bool cancelled = false;  // The call in flight was cancelled.
        bool closing = false;    // Close() was called: every call fails.
    };

    // Why the call in flight must stop (Cancelled, or Communication once closing), or nothing;
    // with the state lock held.
    Failure StopReason() const noexcept;
    // Takes what an attempt to open gave, unless the call was stopped meanwhile.
    Failure Adopt(void* handle);
    // The pause after a failed attempt; cut short by a cancel or a close.
    Failure PauseBetweenAttempts();
    // Starts an exchange bounded by `milliseconds` from now (0: unbounded).
    void BeginExchange(unsigned milliseconds);
    // Sends the request of `method` with `data` and, for a non-null `reply`, reads the reply.
    Failure Exchange(const char* method, std::size_t methodLength,
                     const Vela::Core::VelaString& data, Vela::Core::VelaString* reply);
    // What made the exchange under way fail.
    ProxyError::Reason ExchangeFailure() const;
    // Closes the pipe and forgets it.
    void Forget() noexcept;
    // True in a forked child whose parent had a call in flight at the fork.
    bool CallOfAnotherProcess() const noexcept;
    // With the state lock held: ends the wait of the call in flight.
    void WakeCall() noexcept;

    // Built in place; in a forked child whose parent was in a call it is never destroyed.
    Sync& sync() const noexcept;
    alignas(Sync) mutable unsigned char syncStorage_[sizeof(Sync)];
    const Vela::Core::VelaString pipeName_;
    std::atomic<unsigned> timeoutMs_;
    // Made after the name, so that a connection whose name could not be copied closes nothing.
    // Changed by the calling thread with the state lock held.
    OwnedPipe pipe_;
    // The calling thread's own: whether the pipe carries a deadline, and the exchange's.
    bool deadlineSet_ = false;
    Clock::time_point exchangeDeadline_ = Clock::time_point::max();
    // The process of the call in flight, 0 for none.
    std::atomic<unsigned long> callProcess_{0};
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
