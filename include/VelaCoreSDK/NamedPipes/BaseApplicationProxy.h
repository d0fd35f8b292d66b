#ifndef VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H
#define VELACORESDK_NAMEDPIPES_BASEAPPLICATIONPROXY_H

/// @file
/// NamedPipes::BaseApplicationProxy: the request channel over the server's named pipe.

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IApplicationProxy.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class BaseApplicationProxyImpl;

/// The request channel over the server's named pipe. Derive from it and pass the pipe name.
///
/// Every call runs on the calling thread and blocks it while the pipe is used; calls on one proxy
/// from several threads are taken one at a time. Destroying the proxy while another thread is in
/// a call wakes that call (it fails as a failed exchange) and waits for it to leave. The data of
/// each call ends at its first NUL byte. Nothing here needs overriding; a subclass that
/// overrides an operation should call the base.
class VELACORESDK_API BaseApplicationProxy : public IApplicationProxy {
public:
    /// Closes the pipe without sending a deregistration; never throws.
    ~BaseApplicationProxy() override;

    /// Sends one request and returns the reply unchanged (possibly empty).
    /// @throws std::runtime_error "BaseProxy: Pipe is not initialized" before RegisterClient
    /// @throws std::runtime_error "Failed to communicate with the server." when the request
    ///         could not be sent or its reply not read, or the request deadline passed (the pipe
    ///         stays open, but broken: later requests on it fail the same way).
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data) override;

    /// Opens the pipe (eleven attempts one second apart when no server listens), sends the
    /// registration and returns the reply unchanged (possibly empty).
    /// @throws std::runtime_error "BaseProxy: Pipe is already initialized" when registered
    /// @throws std::runtime_error "Running instance of the server not found." after the attempts
    /// @throws std::runtime_error "Failed to communicate with the server." when the registration
    ///         could not be sent or its reply not read, or the request deadline passed; the pipe
    ///         is then closed, and a later RegisterClient starts afresh.
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data) override;

    /// Sends the deregistration (no reply is read) and closes the pipe.
    /// @throws std::runtime_error "BaseProxy: Pipe is not initialized" when not registered
    void DeRegisterClient(const Vela::Core::VelaString& data) override;

    /// Bounds each later exchange (the request's send and the whole of its reply, however slowly
    /// it comes) to `milliseconds`; 0, the default, waits as long as the server takes. The
    /// default comes from the environment variable VELA_REQUEST_TIMEOUT_MS when the proxy is
    /// made. On expiry the call fails as a failed exchange does, and the pipe is broken so that
    /// a late reply is never taken for the answer to a later request. The search for a server in
    /// RegisterClient is not bounded by it. Any thread; never throws.
    void SetRequestTimeout(unsigned milliseconds);

protected:
    /// Keeps the pipe name and reads VELA_REQUEST_TIMEOUT_MS; opens nothing and never throws.
    explicit BaseApplicationProxy(const char* pipeName);

private:
    BaseApplicationProxyImpl* connection_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
