#ifndef VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H
#define VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IApplicationProxy.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class BaseApplicationProxyImpl;

/// The request channel over the server's named pipe. Derive from it and pass the pipe name.
///
/// Every call runs on the calling thread and blocks it while the pipe is used; calls on one proxy
/// must not overlap. The data of each call ends at its first NUL byte. Nothing here needs
/// overriding; a subclass that overrides an operation should call the base.
class VELACORESDK_API BaseApplicationProxy : public IApplicationProxy {
public:
    /// Closes the pipe without sending a deregistration; never throws.
    ~BaseApplicationProxy() override;

    /// Sends one request and returns the reply unchanged (possibly empty).
    /// @throws std::runtime_error "BaseProxy: Pipe is not initialized" before RegisterClient
    /// @throws std::runtime_error "Failed to communicate with the server." when the request
    ///         could not be sent or its reply not read (the pipe stays open).
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) override;

    /// Opens the pipe (eleven attempts one second apart when no server listens), sends the
    /// registration and returns the reply unchanged (empty when the registration could not be
    /// sent).
    /// @throws std::runtime_error "BaseProxy: Pipe is already initialized" when registered
    /// @throws std::runtime_error "Running instance of the server not found." after the attempts
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) override;

    /// Sends the deregistration (no reply is read) and closes the pipe.
    /// @throws std::runtime_error "BaseProxy: Pipe is not initialized" when not registered
    void DeRegisterClient(const Vela::Core::VelaString& data) override;

protected:
    /// Keeps the pipe name; opens nothing and never throws.
    explicit BaseApplicationProxy(const char* pipeName);

private:
    BaseApplicationProxyImpl* connection_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
