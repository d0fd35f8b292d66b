#ifndef VELA_CLI_CLIAPPLICATION_H
#define VELA_CLI_CLIAPPLICATION_H

#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>

#include <string>

namespace vela_cli {

// An installed application described entirely by command-line options.
class CliApplication
    : public Corvane::Wexel::Vela::SDK::Core::BaseInstallableVelaWindowsApplication {
public:
    using Root = Corvane::Wexel::Vela::Registry::Utils::RegistryKeyTypes;
    using VelaString = Corvane::Wexel::Vela::Core::VelaString;

    CliApplication(Root root, const std::string& key, const std::string& locationValue,
                   const std::string& versionValue, const std::string& executable);

    // The root for HKEY_CURRENT_USER or its short form HKCU (and so on, any case); false for a
    // name that is none of them.
    static bool ParseRoot(const std::string& name, Root& root);
    // The names ParseRoot takes, for a message: "HKEY_CURRENT_USER, ..., HKCU, ...".
    static std::string RootNames();

    Root GetRegistryKeyType() const override { return root_; }
    const VelaString& GetRegistryKeyPath() const override { return key_; }
    const VelaString& GetInstallLocationValueName() const override { return locationValue_; }
    const VelaString& GetVersionValueName() const override { return versionValue_; }
    const VelaString& GetExecutableName() const override { return executable_; }

private:
    Root root_;
    VelaString key_;
    VelaString locationValue_;
    VelaString versionValue_;
    VelaString executable_;
};

}  // namespace vela_cli

#endif
