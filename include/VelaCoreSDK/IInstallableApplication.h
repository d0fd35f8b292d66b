#ifndef VELACORESDK_IINSTALLABLEAPPLICATION_H
#define VELACORESDK_IINSTALLABLEAPPLICATION_H

/// @file
/// IInstallableApplication: the interface of the installed server application.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core {

/// Questions about the installed server application, and its launch.
class VELACORESDK_API IInstallableApplication : public Vela::Core::AllocatableObject {
public:
    virtual ~IInstallableApplication();
    IInstallableApplication(const IInstallableApplication&) = delete;
    IInstallableApplication& operator=(const IInstallableApplication&) = delete;

    /// True when GetInstalledLocation() gives a non-empty folder.
    virtual bool IsInstalled() const = 0;
    /// The install folder recorded in the registry; empty when it cannot be read.
    virtual Vela::Core::VelaString GetInstalledLocation() const = 0;
    /// The installed version recorded in the registry; the default version (-1 in all four
    /// numbers) when it cannot be read or parsed.
    virtual ApplicationVersion GetInstalledVersion() const = 0;
    /// True when a process of the application runs.
    virtual bool IsRunning() const = 0;
    /// Starts the application with `arguments`; the platform's launch result (the process id),
    /// or -1 when the executable is not there.
    virtual int LaunchApplication(const Vela::Core::VelaString& arguments) const = 0;

protected:
    IInstallableApplication();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
