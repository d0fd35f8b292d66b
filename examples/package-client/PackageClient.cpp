// A small client of an installed VelaCoreSDK: registers with the server whose request pipe is
// named on the command line, executes one request and deregisters.
//
//   package_client PIPE-NAME [DATA]
//
// Prints each reply on its own line and exits 0; on an error prints it and exits 1.

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <cstdio>
#include <exception>

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

// The SDK's proxy, tied to one server by its pipe name.
class PackageClient : public BaseApplicationProxy {
public:
    explicit PackageClient(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: package_client PIPE-NAME [DATA]\n");
        return 2;
    }
    const VelaString data(argc == 3 ? argv[2] : "{\"ping\": 1}");
    try {
        PackageClient client(argv[1]);
        const VelaString registered = client.RegisterClient("{\"client\": \"package_client\"}");
        std::printf("registered: %s\n", registered.c_str());
        const VelaString reply = client.Execute(data);
        std::printf("executed: %s\n", reply.c_str());
        client.DeRegisterClient("{}");
        std::printf("deregistered\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "package_client: %s\n", error.what());
        return 1;
    }
    return 0;
}
