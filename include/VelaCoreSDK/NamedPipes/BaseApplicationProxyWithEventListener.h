#ifndef VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENER_H
#define VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENER_H

/// @file
/// NamedPipes::BaseApplicationProxyWithEventListener: the request channel and the server's
/// events, received on the SDK's listener thread.

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/MsvcClassGuard.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IApplicationProxyWithEventListener.h>
#include <VelaCoreSDK/NamedPipes/CallOptions.h>
#include <VelaCoreSDK/NamedPipes/CancelToken.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class BaseApplicationProxyWithEventListenerImpl;

/// The request channel plus the server's events. Derive from it and pass the request pipe name;
/// the events come on the pipe of that name followed by "Event".
///
/// The first RegisterClient whose reply is not empty starts a listener thread; every handler
/// call runs on it, one event at a time, with the handler lock held. The listener runs until the
/// proxy is destroyed (DeRegisterClient leaves it running). Request calls run on the calling
/// thread, one at a time, and fail as BaseApplicationProxy's do, with a ProxyError. Keep every
/// registered handler alive until it is deregistered or the proxy is destroyed; never destroy the
/// proxy from inside a handler.
///
/// A handler that throws, or on Windows faults (an access violation, a division by zero, a
/// raised exception), ends the dispatch of that event: the handlers after it miss that event, and
/// the listener goes on with the next one, which reaches every handler again. A fault skips every
/// frame between it and the SDK without running their destructors, so what those frames held
/// stays held (a lock of the handler's stays locked, its memory is not freed); the SDK's own lock
/// is released. Treat a fault as a fault, not as a way out of a handler.
class VELACORESDK_API BaseApplicationProxyWithEventListener
    : public IApplicationProxyWithEventListener {
public:
    /// Wakes a request call in progress (on another thread or in a handler: it fails with "Failed
    /// to communicate with the server.", and so does every request a handler makes from then on),
    /// stops and joins the listener, then closes the request pipe without sending a
    /// deregistration. When it returns no handler runs any more. Never throws.
    ~BaseApplicationProxyWithEventListener() override;

    /// As BaseApplicationProxy::Execute.
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) override;
    /// As BaseApplicationProxy::RegisterClient (a registration that fails starts no listener);
    /// a non-empty reply also starts the listener (events may reach the handlers before this
    /// returns). A listener started by an earlier registration is kept as it is (it reconnects
    /// to the event pipe by itself after the server closed it): a second registration starts no
    /// second listener.
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) override;
    /// Sends the deregistration (nothing on a broken pipe) and closes the request pipe, also the
    /// way back from a broken one; reports nothing, throws nothing.
    void DeRegisterClient(const Vela::Core::VelaString& data) override;
    /// Files `handler` under its GetHandledEventType(); a handler registered twice is called
    /// twice. Null is ignored. Never throws. Waits while an event is being dispatched, and gets
    /// the lock before the next event's dispatch starts.
    void RegisterEventHandler(Events::IEventHandler* handler) override;
    /// Removes every registration of `handler` under its current GetHandledEventType(). Once it
    /// returns on a thread other than the listener's, the handler is not called again; called
    /// from a handler, the removed handler is not called for the rest of the event under way
    /// either, so it may be deleted at once. Waits as RegisterEventHandler does. Never throws.
    void DeRegisterEventHandler(Events::IEventHandler* handler) override;

    /// The three request calls with `options`, as BaseApplicationProxy's; they do not go
    /// through the virtual operations above.
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data, const CallOptions& options);
    /// As RegisterClient(data), with `options`.
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data,
                                          const CallOptions& options);
    /// As DeRegisterClient(data), with `options`; reports nothing either.
    void DeRegisterClient(const Vela::Core::VelaString& data, const CallOptions& options);

    /// As BaseApplicationProxy::SetRequestTimeout, for the request calls; the event stream has
    /// no deadline.
    void SetRequestTimeout(unsigned milliseconds);
    /// As BaseApplicationProxy::SetSpin, for the request calls; the listener does not spin.
    void SetSpin(unsigned microseconds);
    /// As BaseApplicationProxy::Cancel, for the request calls.
    void Cancel();

protected:
    /// Keeps the pipe name; opens and starts nothing and never throws. If memory runs out here,
    /// the proxy still works as one whose pipe is not open: Execute and RegisterClient throw
    /// "BaseProxy: Pipe is not initialized", the other operations do nothing.
    explicit BaseApplicationProxyWithEventListener(const char* pipeName);

private:
    BaseApplicationProxyWithEventListenerImpl* impl;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
