#ifndef VELACORESDK_BASEINSTALLABLEVELAWINDOWSAPPLICATION_H
#define VELACORESDK_BASEINSTALLABLEVELAWINDOWSAPPLICATION_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Registry/Utils.h>
#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/IInstallableApplication.h>

namespace Corvane::Wexel::Vela::SDK::Core {

/// An installed desktop application found through the registry. Derive from it and supply the
/// five facts below; nothing is cached, every call asks them again.
///
/// The implemented operations never throw: a failure anywhere (in the platform or in the five
/// facts) gives the neutral result (empty location, default version, false, -1). IsInstalled
/// and LaunchApplication call GetInstalledLocation through its virtual slot, so an override
/// applies to them too. Calls may come from any thread.
class VELACORESDK_API BaseInstallableVelaWindowsApplication : public IInstallableApplication {
public:
    ~BaseInstallableVelaWindowsApplication() override;

    bool IsInstalled() const override;
    Vela::Core::VelaString GetInstalledLocation() const override;
    ApplicationVersion GetInstalledVersion() const override;
    /// True when a running process's executable file name equals GetExecutableName() exactly
    /// (case, folder and extension included).
    bool IsRunning() const override;
    /// Launches folder + separator + GetExecutableName() with `arguments`, when that file
    /// exists; returns the platform's result (process id, or -1).
    int LaunchApplication(const Vela::Core::VelaString& arguments) const override;

    /// The registry root of the key.
    virtual Vela::Registry::Utils::RegistryKeyTypes GetRegistryKeyType() const = 0;
    /// The key path under the root. The references returned by this and the next three must
    /// stay valid until the call that asked for them returns.
    virtual const Vela::Core::VelaString& GetRegistryKeyPath() const = 0;
    /// The name of the value holding the install folder.
    virtual const Vela::Core::VelaString& GetInstallLocationValueName() const = 0;
    /// The name of the value holding the installed version in dotted form.
    virtual const Vela::Core::VelaString& GetVersionValueName() const = 0;
    /// The file name of the executable, as the process list shows it.
    virtual const Vela::Core::VelaString& GetExecutableName() const = 0;

protected:
    BaseInstallableVelaWindowsApplication();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
