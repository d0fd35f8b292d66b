#ifndef VELACORE_REGISTRY_UTILS_H
#define VELACORE_REGISTRY_UTILS_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Registry {

// Read access to the registry: on Windows the system registry (64-bit view); on POSIX one
// .reg text file per root, as regedit exports it (see docs/platform.md).
class VELACORE_API Utils {
public:
    enum RegistryKeyTypes {
        ClassesRoot = 0,
        CurrentUser = 1,
        LocalMachine = 2,
        Users = 3,
        CurrentConfig = 5,
    };

    // Reads the string value `valueName` (empty: the key's default value) of the key `keyPath`
    // under `root` into `value` and returns true. Returns false and leaves `value` unchanged
    // when the key or value does not exist, the value is not a string, or the store cannot be
    // read. Never throws but for memory exhaustion.
    static bool GetRegistryValue(RegistryKeyTypes root, const Core::VelaString& keyPath,
                                 const Core::VelaString& valueName, Core::VelaString& value);
};

}  // namespace Corvane::Wexel::Vela::Registry

#endif
