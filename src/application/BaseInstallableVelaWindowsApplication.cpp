#include <VelaCore/Core/FileSystem/Constants.h>
#include <VelaCore/Core/FileSystem/FileManagement.h>
#include <VelaCore/Process/Utils.h>
#include <VelaCore/Registry/Utils.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>

#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core {

using Vela::Core::VelaString;
namespace FileSystem = Vela::Core::FileSystem;

// Each guarded operation sets its neutral result first and writes the real one only as the
// last step of its block, so a failure anywhere inside leaves the neutral result.

BaseInstallableVelaWindowsApplication::BaseInstallableVelaWindowsApplication() = default;

BaseInstallableVelaWindowsApplication::~BaseInstallableVelaWindowsApplication() = default;

bool BaseInstallableVelaWindowsApplication::IsInstalled() const {
    return !GetInstalledLocation().empty();
}

VelaString BaseInstallableVelaWindowsApplication::GetInstalledLocation() const {
    VelaString result;
    Platform::FailureGuard([&] {
        VelaString buffer;
        const VelaString& valueName = GetInstallLocationValueName();
        const VelaString& keyPath = GetRegistryKeyPath();
        const Registry::Utils::RegistryKeyTypes root = GetRegistryKeyType();
        // A failed read leaves the buffer empty, which is the answer then.
        Registry::Utils::GetRegistryValue(root, keyPath, valueName, buffer);
        result = buffer;
    });
    return result;
}

ApplicationVersion BaseInstallableVelaWindowsApplication::GetInstalledVersion() const {
    ApplicationVersion result;
    Platform::FailureGuard([&] {
        ApplicationVersion version;
        VelaString buffer;
        const VelaString& valueName = GetVersionValueName();
        const VelaString& keyPath = GetRegistryKeyPath();
        const Registry::Utils::RegistryKeyTypes root = GetRegistryKeyType();
        if (Registry::Utils::GetRegistryValue(root, keyPath, valueName, buffer)) {
            // Parse throws on a bad piece, so a version is taken whole or not at all.
            version = ApplicationVersion::Parse(buffer);
        }
        result = version;
    });
    return result;
}

bool BaseInstallableVelaWindowsApplication::IsRunning() const {
    bool result = false;
    Platform::FailureGuard([&] {
        const VelaString executable = GetExecutableName();
        const auto processes = Process::Utils::GetRunningProcesses();
        bool found = false;
        for (const Process::ProcessInfo& process : processes) {
            if (executable == process.name) {
                found = true;
                break;
            }
        }
        result = found;
    });
    return result;
}

int BaseInstallableVelaWindowsApplication::LaunchApplication(const VelaString& arguments) const {
    int result = -1;
    Platform::FailureGuard([&] {
        const VelaString folder = GetInstalledLocation();
        // Not normalised: an empty folder gives the bare separator, a trailing one doubles.
        const VelaString path =
            folder + FileSystem::Constants::GetPathSeparator() + GetExecutableName();
        if (!FileSystem::FileManagement::Exists(path.c_str())) {
            return;
        }
        result = Process::Utils::LaunchProcess(path, GetExecutableName(), arguments);
    });
    return result;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core
