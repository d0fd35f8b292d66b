#ifndef VELACORESDK_BASEINSTALLABLEVELAWINDOWSAPPLICATION_H
#define VELACORESDK_BASEINSTALLABLEVELAWINDOWSAPPLICATION_H

/// @file
/// BaseInstallableVelaWindowsApplication: finds, checks and launches the installed server.

#include <VelaCore/MsvcClassGuard.h>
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
/// applies to them too. Calls may come from any thread. On Windows a processor fault in one of
/// the five facts is contained the same way, but the frames between the fault and the SDK are
/// skipped without their destructors: what they held stays held, and the strings they made leak.
class VELACORESDK_API BaseInstallableVelaWindowsApplication : public IInstallableApplication {
public:
    ~BaseInstallableVelaWindowsApplication() override;

    bool IsInstalled() const override;
    Vela::Core::VelaString GetInstalledLocation() const override;
    ApplicationVersion GetInstalledVersion() const override;
    /// True when a running process's executable file name equals GetExecutableName() exactly:
    /// byte for byte, case included, without folder. Windows lists a process under its file
    /// name with the extension and in the case the file has on disk ("Vela.exe"), yet finds
    /// files without regard to case: a subclass returns the name exactly as the file is named,
    /// extension included, for IsRunning to match (the launch finds the file either way).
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
    /// The file name of the executable, as the process list shows it (see IsRunning), UTF-8.
    virtual const Vela::Core::VelaString& GetExecutableName() const = 0;

protected:
    BaseInstallableVelaWindowsApplication();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
