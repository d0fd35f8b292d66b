#ifndef VELACORE_REGISTRY_UTILS_H
#define VELACORE_REGISTRY_UTILS_H

/// @file
/// Registry::Utils: read access to the registry, whose root names the installed application
/// classes choose from.

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Registry {

/// Read access to the registry: on Windows the system registry (64-bit view); on Linux one
/// text file per root, in the format regedit exports (the README's "Registry files on Linux").
class VELACORE_API Utils {
public:
    /// The registry's roots, by the names the installed-application classes choose from.
    enum RegistryKeyTypes {
        ClassesRoot = 0,    ///< HKEY_CLASSES_ROOT
        CurrentUser = 1,    ///< HKEY_CURRENT_USER
        LocalMachine = 2,   ///< HKEY_LOCAL_MACHINE
        Users = 3,          ///< HKEY_USERS
        CurrentConfig = 5,  ///< HKEY_CURRENT_CONFIG
    };

    /// Reads the string value `valueName` (empty: the key's default value) of the key `keyPath`
    /// under `root` into `value` and returns true. Returns false and leaves `value` unchanged
    /// when the key or value does not exist, the value is not a string, or the store cannot be
    /// read. Never throws but for memory exhaustion.
    static bool GetRegistryValue(RegistryKeyTypes root, const Core::VelaString& keyPath,
                                 const Core::VelaString& valueName, Core::VelaString& value);
};

}  // namespace Corvane::Wexel::Vela::Registry

#endif
