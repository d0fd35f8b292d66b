#ifndef VELACORESDK_NAMEDPIPES_CALLOPTIONS_H
#define VELACORESDK_NAMEDPIPES_CALLOPTIONS_H

/// @file
/// NamedPipes::CallOptions: what one request call may carry beside its data.

#include <VelaCore/MsvcClassGuard.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

class CancelToken;

/// What one RegisterClient, Execute or DeRegisterClient may carry beside its data.
struct CallOptions {
    /// Ends the call when triggered (see CancelToken); null for none. Not owned: it must live
    /// until the call has begun (the call keeps what it needs of it from then on).
    CancelToken* cancel = nullptr;
    /// This call's deadline in milliseconds, as SetRequestTimeout() sets one for every call;
    /// 0 keeps the proxy's.
    unsigned timeoutMs = 0;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
