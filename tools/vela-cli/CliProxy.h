#ifndef VELA_CLI_CLIPROXY_H
#define VELA_CLI_CLIPROXY_H

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

namespace vela_cli {

// The request channel to the server named on the command line.
class CliProxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit CliProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

}  // namespace vela_cli

#endif
