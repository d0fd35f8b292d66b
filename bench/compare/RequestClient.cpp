// One client of the request comparison, alone in its process with the allocator's defaults, as a
// client program runs: it starts a fresh echo server, makes WARMUP untimed and CALLS timed round
// trips with data of SIZE bytes, and prints one line of results (support/ClientProcess.h).
//
//   vela_request_client raw|execute SIZE CALLS WARMUP [--client-cpu LIST] [--server-cpu LIST]
//
//   raw:     a plain client over the same Unix-domain socket and 4-byte length framing: one send
//            of the prebuilt frame, a buffered recv into a reused buffer;
//   execute: BaseApplicationProxy::Execute through the SDK and libvelacore.

#include <unistd.h>

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"

namespace {

using namespace vela_bench;
using Corvane::Wexel::Vela::Core::VelaString;

class BenchProxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit BenchProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 5) {
            throw std::runtime_error("usage: vela_request_client raw|execute SIZE CALLS WARMUP");
        }
        const std::string kind = argv[1];
        const std::size_t size = std::stoul(argv[2]);
        const long calls = std::stol(argv[3]);
        const long warmup = std::stol(argv[4]);
        std::string clientCpus, serverCpus;
        for (int i = 5; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--client-cpu") {
                clientCpus = argv[i + 1];
            } else if (option == "--server-cpu") {
                serverCpus = argv[i + 1];
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        PinToCpus(ParseList(clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);
        ServerProcess server({"frame", dir.Path() + "/" + kind}, serverCpus);
        const std::string data = MakeData(size);
        const std::string envelope = ExecuteEnvelope(data);

        if (kind == "raw") {
            const int fd = ConnectUnix(dir.Path() + "/raw");
            if (fd < 0) {
                throw std::runtime_error("raw: cannot connect");
            }
            const std::string request = Frame(envelope);
            RawFrameReader reader(fd);
            const int status = RunClient(
                [&] {
                    const char* reply = nullptr;
                    std::size_t length = 0;
                    return WriteAll(fd, request.data(), request.size()) &&
                           reader.Next(reply, length) && length == envelope.size() &&
                           std::memcmp(reply, envelope.data(), length) == 0;
                },
                warmup, calls);
            close(fd);
            return status;
        }
        if (kind == "execute") {
            BenchProxy proxy("execute");
            proxy.RegisterClient("{}");
            const VelaString request(data.c_str());
            const int status = RunClient(
                [&] {
                    const VelaString reply = proxy.Execute(request);
                    return reply.length() == envelope.size() &&
                           std::memcmp(reply.c_str(), envelope.data(), envelope.size()) == 0;
                },
                warmup, calls);
            proxy.DeRegisterClient("{}");
            return status;
        }
        throw std::runtime_error("unknown client kind " + kind);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_request_client: %s\n", error.what());
        return 1;
    }
}
