#ifndef VELACORESDK_NAMEDPIPES_PROXYERROR_H
#define VELACORESDK_NAMEDPIPES_PROXYERROR_H

/// @file
/// NamedPipes::ProxyError: what the proxies throw, and the reason of each failure.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCoreSDK/Export.h>

#include <stdexcept>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

/// What the proxies throw: a std::runtime_error whose what() is the fixed text of its reason,
/// so a handler that catches std::runtime_error and reads what() sees exactly the texts that the
/// proxies document, and one that catches ProxyError can also tell the reasons apart (a request
/// deadline that passed from a connection that was lost, say).
///
/// | GetReason()           | what()                                      |
/// |-----------------------|---------------------------------------------|
/// | NotInitialized        | "BaseProxy: Pipe is not initialized"        |
/// | AlreadyInitialized    | "BaseProxy: Pipe is already initialized"    |
/// | ServerNotFound        | "Running instance of the server not found." |
/// | Communication         | "Failed to communicate with the server."    |
/// | TimedOut              | "Failed to communicate with the server."    |
/// | Cancelled             | "The call was cancelled."                   |
///
/// TimedOut keeps the text of a failed exchange, which is what a passed deadline is; only the
/// reason says which it was.
class VELACORESDK_API ProxyError : public std::runtime_error {
public:
    /// Why a call failed.
    enum class Reason {
        /// No pipe is open: the proxy is not registered.
        NotInitialized,
        /// The pipe is open already: the proxy is registered.
        AlreadyInitialized,
        /// No attempt to open the server's pipe succeeded.
        ServerNotFound,
        /// The request could not be sent or its reply not read; the connection is broken.
        Communication,
        /// The request deadline passed before the reply had come whole; the connection is broken.
        TimedOut,
        /// The proxy's Cancel() ended the call; an open connection is broken.
        Cancelled,
    };

    /// An error of `reason`, whose what() is TextOf(reason).
    explicit ProxyError(Reason reason);
    /// Copies the reason and the text.
    ProxyError(const ProxyError&) = default;
    /// Copies the reason and the text.
    ProxyError& operator=(const ProxyError&) = default;
    ~ProxyError() override;

    /// Why the call failed.
    Reason GetReason() const noexcept { return reason_; }

    /// The text of `reason`, as what() gives it: static text, never null.
    static const char* TextOf(Reason reason) noexcept;

private:
    Reason reason_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
