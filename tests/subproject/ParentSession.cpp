/*
 * Runs one client session through a minimal subclass of the SDK's proxy, all inside one try block,
 * so the first std::exception skips the remaining steps.
 */
#include "ParentSession.h"

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <cstdio>
#include <exception>

namespace {

class ParentProxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit ParentProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

}  // namespace

int RunParentSession(const char* pipeName) {
    try {
        ParentProxy proxy(pipeName);
        std::printf("registered: %s\n", proxy.RegisterClient("{\"client\": \"parent\"}").c_str());
        std::printf("executed: %s\n", proxy.Execute("{\"ping\": 1}").c_str());
        // Not reached when Execute throws: unwinding then destroys the proxy before the catch
        // block prints the error.
        proxy.DeRegisterClient("{}");
        std::printf("deregistered\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "parent_client: %s\n", error.what());
        return 1;
    }
}
