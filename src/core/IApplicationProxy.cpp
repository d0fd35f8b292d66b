/*
 * Gives the application proxy interface its default constructor and destructor, defined out of
 * line.
 */
#include <VelaCoreSDK/IApplicationProxy.h>

namespace Corvane::Wexel::Vela::SDK::Core {

IApplicationProxy::IApplicationProxy() = default;
IApplicationProxy::~IApplicationProxy() = default;

}  // namespace Corvane::Wexel::Vela::SDK::Core
