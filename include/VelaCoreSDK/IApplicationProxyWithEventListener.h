#ifndef VELACORESDK_IAPPLICATIONPROXYWITHEVENTLISTENER_H
#define VELACORESDK_IAPPLICATIONPROXYWITHEVENTLISTENER_H

/// @file
/// IApplicationProxyWithEventListener: the request channel with the server's events.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IApplicationProxy.h>

namespace Corvane::Wexel::Vela::SDK::Core {

/// The request channel plus subscription to the events that the server pushes.
class VELACORESDK_API IApplicationProxyWithEventListener : public IApplicationProxy {
public:
    virtual ~IApplicationProxyWithEventListener();
    IApplicationProxyWithEventListener(const IApplicationProxyWithEventListener&) = delete;
    IApplicationProxyWithEventListener& operator=(const IApplicationProxyWithEventListener&) =
        delete;

    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) override = 0;
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) override = 0;
    void DeRegisterClient(const Vela::Core::VelaString& data) override = 0;

    /// Subscribes `handler` to the events of the type its GetHandledEventType() returns. The
    /// proxy never deletes the handler: keep it alive until it is deregistered or the proxy is
    /// destroyed.
    virtual void RegisterEventHandler(Events::IEventHandler* handler) = 0;
    /// Ends the subscription of `handler`.
    virtual void DeRegisterEventHandler(Events::IEventHandler* handler) = 0;

protected:
    IApplicationProxyWithEventListener();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
