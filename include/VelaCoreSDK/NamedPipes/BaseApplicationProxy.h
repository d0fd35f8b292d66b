#ifndef VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H
#define VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H

/// @file
/// NamedPipes::BaseApplicationProxy: the request channel over the server's named pipe.

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/MsvcClassGuard.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/CallOptions.h>
#include <VelaCoreSDK/NamedPipes/CancelToken.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class BaseApplicationProxyImpl;

/// The request channel over the server's named pipe. Derive from it and pass the pipe name.
///
/// Every call runs on the calling thread and blocks it while the pipe is used. Calls on one proxy
/// from several threads are taken one at a time, in turn, so that each gets the reply to its own
/// request. The data of each call ends at its first NUL byte. Nothing here needs overriding; a
/// subclass that overrides an operation should call the base.
///
/// Every failure is thrown as a ProxyError, a std::runtime_error whose what() is one of the texts
/// below; its GetReason() tells a passed deadline (TimedOut) or a Cancel() (Cancelled) from a
/// lost connection (Communication).
///
/// After a failed Execute (the connection is lost or out of step, its deadline passed, or it was
/// cancelled), the pipe counts as open but is broken: later requests fail at once. The way back
/// is one call: DeRegisterClient closes a broken pipe without an error, and RegisterClient then
/// connects afresh. A failed RegisterClient leaves no pipe open: call it again.
class VELACORESDK_API BaseApplicationProxy : public IApplicationProxy {
public:
    /// Closes the pipe without sending a deregistration; never throws. A call in progress on
    /// another thread is woken (it fails with "Failed to communicate with the server.") and left
    /// first.
    ~BaseApplicationProxy() override;

    /// Sends one request and returns the reply unchanged (possibly empty).
    /// @throws ProxyError "BaseProxy: Pipe is not initialized" (NotInitialized) before
    ///         RegisterClient
    /// @throws ProxyError "Failed to communicate with the server." when the request could not be
    ///         sent or its reply not read (Communication), or the request deadline passed
    ///         (TimedOut); the pipe is then broken
    /// @throws ProxyError "The call was cancelled." (Cancelled) when Cancel() ended it; the pipe
    ///         is then broken
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) override;

    /// Opens the pipe (eleven attempts one second apart when no server listens), sends the
    /// registration and returns the reply unchanged (possibly empty). With a request deadline
    /// the whole call, the search for the server included, ends by the deadline: no attempt is
    /// paused for that would end after it.
    /// @throws ProxyError "BaseProxy: Pipe is already initialized" (AlreadyInitialized) when the
    ///         pipe is open, broken or not
    /// @throws ProxyError "Running instance of the server not found." (ServerNotFound) when no
    ///         attempt opened the pipe
    /// @throws ProxyError "Failed to communicate with the server." (Communication, TimedOut) when
    ///         the registration could not be sent or its reply not read in time
    /// @throws ProxyError "The call was cancelled." (Cancelled) when Cancel() ended it
    /// After each of the last three, no pipe is open and a later RegisterClient starts afresh.
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) override;

    /// Sends the deregistration (no reply is read; nothing is sent on a broken pipe) and closes
    /// the pipe, whatever the send gave.
    /// @throws ProxyError "BaseProxy: Pipe is not initialized" (NotInitialized) when no pipe is
    ///         open
    /// @throws ProxyError "The call was cancelled." (Cancelled) when Cancel() cut the send short;
    ///         the pipe is closed all the same
    void DeRegisterClient(const Vela::Core::VelaString& data) override;

    /// The same three calls with `options`: a CancelToken that ends this call whenever it is
    /// triggered (before the call: it throws ProxyError Cancelled at once and sends nothing), and
    /// a deadline of this call's own. They do not go through the virtual operations above.
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data, const CallOptions& options);
    /// As RegisterClient(data), with `options`.
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data,
                                          const CallOptions& options);
    /// As DeRegisterClient(data), with `options`.
    void DeRegisterClient(const Vela::Core::VelaString& data, const CallOptions& options);

    /// Bounds each later call (the request's send and the whole of its reply, however slowly it
    /// comes; for RegisterClient also the search for the server) to `milliseconds`; 0, the
    /// default, waits as long as the server takes. The default comes from the environment
    /// variable VELA_REQUEST_TIMEOUT_MS when the proxy is made. On expiry the call throws
    /// ProxyError TimedOut, and the pipe is broken so that a late reply is never taken for the
    /// answer to a later request. Any thread; never throws.
    void SetRequestTimeout(unsigned milliseconds);

    /// Makes each later call poll for its reply without blocking for up to `microseconds`
    /// (at most one second; more is cut to it) before it blocks; 0, the default, blocks at once.
    /// Where idle processors sleep deeply (virtual machines, laptops), a reply that comes within
    /// the spin is taken without the thread being put to sleep and woken, which saves most of a
    /// small request's round trip for a few microseconds of processor time. Adaptive: while
    /// replies keep coming later than the spin, calls block at once and try the spin only now
    /// and then, so a slow server or a processor shared with it costs almost nothing. Cancel(),
    /// a CancelToken, the request deadline and the destructor end a spinning call as they end a
    /// blocked one. The default comes from the environment variable VELA_SPIN_US when the proxy
    /// is made. Any thread; never throws.
    void SetSpin(unsigned microseconds);

    /// Ends the RegisterClient, Execute or DeRegisterClient in flight on another thread at once:
    /// its wait for the server or for the pause between attempts is cut short, and it throws
    /// ProxyError Cancelled (a pipe it had open is left broken). A call whose reply was read whole
    /// before the cancel took effect returns that reply, and its pipe stays healthy. With no call
    /// in flight it changes nothing: to cancel a call that may not have begun yet, give it a
    /// CancelToken instead. Any thread; never blocks or throws.
    void Cancel();

protected:
    /// Keeps the pipe name and reads VELA_REQUEST_TIMEOUT_MS; opens nothing and never throws.
    explicit BaseApplicationProxy(const char* pipeName);

private:
    BaseApplicationProxyImpl* connection_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
