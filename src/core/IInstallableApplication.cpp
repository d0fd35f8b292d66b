/*
 * Supplies the defaulted constructor and destructor of the installable application interface, out
 * of line.
 */
#include <VelaCoreSDK/IInstallableApplication.h>

namespace Corvane::Wexel::Vela::SDK::Core {

IInstallableApplication::IInstallableApplication() = default;
IInstallableApplication::~IInstallableApplication() = default;

}  // namespace Corvane::Wexel::Vela::SDK::Core
