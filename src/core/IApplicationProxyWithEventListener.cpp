/*
 * Defines the default constructor and destructor of the proxy interface with an event listener,
 * adding no behaviour.
 */
#include <VelaCoreSDK/IApplicationProxyWithEventListener.h>

namespace Corvane::Wexel::Vela::SDK::Core {

IApplicationProxyWithEventListener::IApplicationProxyWithEventListener() = default;
IApplicationProxyWithEventListener::~IApplicationProxyWithEventListener() = default;

}  // namespace Corvane::Wexel::Vela::SDK::Core
