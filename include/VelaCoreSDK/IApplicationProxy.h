#ifndef VELACORESDK_IAPPLICATIONPROXY_H
#define VELACORESDK_IAPPLICATIONPROXY_H

/// @file
/// IApplicationProxy: the interface of the request channel.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core {

/// The request channel to the running server: register, execute, deregister.
///
/// Objects of derived classes are allocated through Vela::Core::AllocatableObject and may be
/// deleted through this interface. Calls on one proxy must not overlap unless its class says
/// otherwise (the SDK's base proxies take calls from several threads in turn). Every text is UTF-8:
/// the pipe name, the data sent and the replies (see Vela::Core::VelaString).
class VELACORESDK_API IApplicationProxy : public Vela::Core::AllocatableObject {
public:
    virtual ~IApplicationProxy();
    IApplicationProxy(const IApplicationProxy&) = delete;
    IApplicationProxy& operator=(const IApplicationProxy&) = delete;

    /// Sends one request with `data` and returns the server's reply.
    virtual Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) = 0;
    /// Connects to the running server, registers with `data` and returns the server's reply.
    virtual Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) = 0;
    /// Deregisters with `data` and disconnects.
    virtual void DeRegisterClient(const Vela::Core::VelaString& data) = 0;

protected:
    IApplicationProxy();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
