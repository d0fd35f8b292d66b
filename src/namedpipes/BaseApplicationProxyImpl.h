#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "namedpipes/CallSettings.h"
#include "namedpipes/OwnedPipe.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The request channel: the one object that holds the request pipe to the server, carries out the
// exchanges and decides the outcome of every call. Each failure is thrown as a ProxyError.
//
// Calls are taken one at a time, in turn, so that a reply always reaches the call whose request
// it answers. A call's outcome is decided once, under the connection's lock, when its exchange
// has ended: a reply read whole before any cancel or close took effect is a success and leaves
// the connection healthy; a call that a cancel or close reached first fails, and so does one
// whose exchange did not end whole (its send or read failed, its deadline passed, its thread
// unwound in the middle). Such a failure leaves the pipe broken: later requests on it fail
// without touching the stream, until DeRegisterClient closes it. Cancel(), a call's cancel token
// and Close() may come from any thread while calls are in flight or waiting for their turn.
class BaseApplicationProxyImpl : public Vela::Core::AllocatableObject {
public:
    // Keeps the name and reads VELA_REQUEST_TIMEOUT_MS and VELA_SPIN_US; opens nothing.
    explicit BaseApplicationProxyImpl(const char* pipeName);
    // Close(), then waits for the call in flight to leave and closes the pipe without sending
    // anything. Never throws. In a forked child whose parent was in a call at the fork, it waits
    // for nothing: that call has no thread here.
    virtual ~BaseApplicationProxyImpl();
    BaseApplicationProxyImpl(const BaseApplicationProxyImpl&) = delete;
    BaseApplicationProxyImpl& operator=(const BaseApplicationProxyImpl&) = delete;

    // The three requests. Data ends at its first NUL byte. A call whose cancel token was
    // triggered before it began fails Cancelled at once and sends nothing, also while it waits
    // for its turn.
    //
    // Sends an Execute request on the open pipe and returns the reply.
    virtual Vela::Core::VelaString Execute(const Vela::Core::VelaString& data);
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data,
                                   const CallSettings& settings);
    // Opens the pipe (up to 11 attempts, a 1000 ms pause after each failed one; with a deadline
    // the last pause ends at the deadline and one more attempt is made then), sends the
    // registration and returns the reply. A registration that is not answered closes the pipe
    // again, so that a retry starts afresh. When this process lacks what a connection needs (no
    // descriptor, no memory), it fails Communication at once, spending no attempts.
    virtual Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data);
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data,
                                          const CallSettings& settings);
    // Sends a deregistration on the open pipe (unless it is broken), reads nothing and closes
    // the pipe; throws only NotInitialized, and Cancelled once the pipe is closed.
    virtual void DeRegisterClient(const Vela::Core::VelaString& data);
    void DeRegisterClient(const Vela::Core::VelaString& data, const CallSettings& settings);

    // The deadline of each later call, in milliseconds; 0 waits as long as the server takes.
    // Any thread.
    void SetRequestTimeout(unsigned milliseconds) noexcept;
    // How long each later call polls for its reply without blocking before it blocks, in
    // microseconds (cut to one second); 0 blocks at once. Adaptive, as the pipe's spin is
    // (Utils::SetSpin). Any thread.
    void SetSpin(unsigned microseconds) noexcept;
    // Ends the call in flight at once (it throws Cancelled), unless its outcome is decided
    // already; with none, changes nothing. Any thread; never blocks or throws.
    void Cancel() noexcept;
    // Wakes the call in flight (it fails as a failed exchange) and makes every later call, and
    // every one waiting for its turn, fail at once: the first step of taking the connection down
    // while other threads may still call it. Any thread; never blocks or throws.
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
    using Outcome = Vela::Communication::Pipes::Utils::Outcome;
    class Call;

    // What the calling threads share with Cancel(), the tokens and Close().
    struct Sync {
        std::mutex state;                 // Guards what follows, and every change of the pipe.
        std::condition_variable changed;  // A turn came free, a call was stopped, a close.
        Call* current = nullptr;          // The call whose turn it is.
        unsigned users = 0;               // Calls in flight or waiting for their turn.
        bool closing = false;             // Close() was called: every call fails.
    };

    // The pause after a failed attempt of `call`, `milliseconds` long; cut short by a cancel or
    // a close.
    Failure PauseBetweenAttempts(Call& call, unsigned milliseconds);
    // Takes what an attempt to open gave, unless `call` was stopped meanwhile.
    Failure Adopt(Call& call, void* handle);
    // Starts an exchange bounded by `milliseconds` from now (0: unbounded), with the spin set.
    void BeginExchange(unsigned milliseconds);
    // Sends the request of `method` with `data` and, for a non-null `reply`, reads the reply.
    // The pipe is marked broken unless the exchange ends whole.
    Outcome Exchange(const char* method, std::size_t methodLength,
                     const Vela::Core::VelaString& data, Vela::Core::VelaString* reply);
    // Closes the pipe and forgets it.
    void Forget() noexcept;
    // True in a forked child whose parent had a call in flight at the fork.
    bool CallOfAnotherProcess() const noexcept;
    // With the state lock held: ends the wait of the call in flight.
    void WakeCall() noexcept;
    // The deadline of a call with `settings`.
    unsigned TimeoutOf(const CallSettings& settings) const noexcept;

    // Built in place; in a forked child whose parent was in a call it is never destroyed.
    Sync& sync() const noexcept;
    alignas(Sync) mutable unsigned char syncStorage_[sizeof(Sync)];
    const Vela::Core::VelaString pipeName_;
    std::atomic<unsigned> timeoutMs_;
    std::atomic<unsigned> spinUs_;
    // Made after the name, so that a connection whose name could not be copied closes nothing.
    // Changed by the call whose turn it is, with the state lock held.
    OwnedPipe pipe_;
    // The call whose turn it is owns these: whether the stream is out of step, whether the pipe
    // carries a deadline, and its spin.
    bool broken_ = false;
    bool deadlineSet_ = false;
    // The spin the pipe was given; a new pipe has none.
    unsigned pipeSpinUs_ = 0;
    // The process of the call in flight, 0 for none.
    std::atomic<unsigned long> callProcess_{0};
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
