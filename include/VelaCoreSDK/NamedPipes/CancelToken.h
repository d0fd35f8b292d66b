#ifndef VELACORESDK_NAMEDPIPES_CANCELTOKEN_H
#define VELACORESDK_NAMEDPIPES_CANCELTOKEN_H

/// @file
/// NamedPipes::CancelToken: ends the calls that carry it, whenever it is triggered.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class CancelState;

/// Cancels the calls that carry it in their CallOptions, on any proxy: a call that starts after
/// Trigger() fails at once with ProxyError Cancelled and sends nothing; a call under way when
/// Trigger() comes ends at once as the proxy's Cancel() ends it (a reply read whole before the
/// cancel took effect is still the call's result, and its connection stays healthy); a call that
/// has returned is not touched. One token may serve any number of calls and proxies, one after
/// another or at once. A token stays triggered.
///
/// Any thread may trigger it, a handler included; it never blocks for long. A call keeps what it
/// needs of the token, so the token may be destroyed while calls that carry it are under way.
class VELACORESDK_API CancelToken {
public:
    /// A token not yet triggered. Throws std::bad_alloc when memory runs out.
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    /// Cancels every call that carries the token now and every one that will. Never throws.
    void Trigger() noexcept;
    /// True once Trigger() has been called.
    bool IsTriggered() const noexcept;

private:
    friend class CancelTokenAccess;
    CancelState* state_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
