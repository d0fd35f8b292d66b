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

namespace {

const struct {
    const char* longName;
    const char* shortName;
    CliApplication::Root root;
} kRoots[] = {
    {"HKEY_CURRENT_USER", "HKCU", Utils::CurrentUser},
    {"HKEY_LOCAL_MACHINE", "HKLM", Utils::LocalMachine},
    {"HKEY_CLASSES_ROOT", "HKCR", Utils::ClassesRoot},
    {"HKEY_USERS", "HKU", Utils::Users},
    {"HKEY_CURRENT_CONFIG", "HKCC", Utils::CurrentConfig},
};

}  // namespace

bool CliApplication::ParseRoot(const std::string& name, Root& root) {
    std::string upper;
    for (const char c : name) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const auto& entry : kRoots) {
        if (upper == entry.longName || upper == entry.shortName) {
            root = entry.root;
            return true;
        }
    }
    return false;
}

std::string CliApplication::RootNames() {
    std::string longNames;
    std::string shortNames;
    for (const auto& entry : kRoots) {
        longNames += std::string(longNames.empty() ? "" : ", ") + entry.longName;
        shortNames += std::string(shortNames.empty() ? "" : ", ") + entry.shortName;
    }
    return longNames + ", or " + shortNames;
}

}  // namespace vela_cli
