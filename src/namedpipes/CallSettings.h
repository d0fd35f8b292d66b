#ifndef VELASDK_NAMEDPIPES_CALLSETTINGS_H
#define VELASDK_NAMEDPIPES_CALLSETTINGS_H

#include <VelaCoreSDK/NamedPipes/CallOptions.h>
#include <VelaCoreSDK/NamedPipes/CancelToken.h>

#include "namedpipes/CancelState.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// What a call carries into the connection: the state of its cancel token (null: none) and its
// own deadline (0: the connection's).
struct CallSettings {
    CancelState* cancel = nullptr;
    unsigned timeoutMs = 0;
};

// The inside of the public token, for the proxies and the C interface.
class CancelTokenAccess {
public:
    static CancelState* StateOf(const CancelToken& token) noexcept { return token.state_; }
    static CallSettings SettingsOf(const CallOptions& options) noexcept {
        return CallSettings{options.cancel != nullptr ? StateOf(*options.cancel) : nullptr,
                            options.timeoutMs};
    }
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
