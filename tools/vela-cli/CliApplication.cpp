/*
 * Keeps the values given at construction for the getters to hand out, and translates a registry
 * root's name into its enum value. ParseRoot upper-cases the name and compares it with a fixed
 * table of long and short forms, so "hkcu" matches the HKCU row. An unknown name leaves the
 * caller's root untouched.
 */
#include "CliApplication.h"

#include <cctype>

namespace vela_cli {

using Corvane::Wexel::Vela::Registry::Utils;

CliApplication::CliApplication(Root root, const std::string& key, const std::string& locationValue,
                               const std::string& versionValue, const std::string& executable)
    : root_(root),
      key_(key.c_str()),
      locationValue_(locationValue.c_str()),
      versionValue_(versionValue.c_str()),
      executable_(executable.c_str()) {}

bool CliApplication::ParseRoot(const std::string& name, Root& root) {
    std::string upper;
    for (const char c : name) {
        // The cast keeps bytes above 127 from reaching toupper as negative values, which is
        // undefined.
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    static const struct {
        const char* longName;
        const char* shortName;
        Root root;
    } roots[] = {
        {"HKEY_CLASSES_ROOT", "HKCR", Utils::ClassesRoot},
        {"HKEY_CURRENT_USER", "HKCU", Utils::CurrentUser},
        {"HKEY_LOCAL_MACHINE", "HKLM", Utils::LocalMachine},
        {"HKEY_USERS", "HKU", Utils::Users},
        {"HKEY_CURRENT_CONFIG", "HKCC", Utils::CurrentConfig},
    };
    for (const auto& entry : roots) {
        if (upper == entry.longName || upper == entry.shortName) {
            root = entry.root;
            return true;
        }
    }
    return false;
}

}  // namespace vela_cli
