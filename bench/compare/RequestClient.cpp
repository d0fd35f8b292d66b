// One client of the request comparison, alone in its process with the allocator's defaults, as a
// client program runs: it makes WARMUP untimed and CALLS timed round trips with data of SIZE
// bytes against a frame echo server and prints one line of results (support/ClientProcess.h).
//
//   vela_request_client KIND SIZE CALLS WARMUP [--client-cpu LIST] [--server-cpu LIST]
//                       [--server DIR/NAME] [--spin-us N] [--server-spin-us N]
//
// KIND is one of support/RequestClients.h: lean (the floor), raw, gather, strlen, split, utils,
// execute. Without --server it starts a fresh echo server of its own (pinned to --server-cpu);
// with it, it connects to the echo server already listening at DIR/NAME. --spin-us sets
// VELA_SPIN_US for the SDK's kinds, --server-spin-us the fresh server's spin.

#include <VelaCore/Core/VelaString.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"
#include "support/RequestClients.h"

int main(int argc, char** argv) {
    using namespace vela_bench;
    try {
        if (argc < 5) {
            throw std::runtime_error("usage: vela_request_client KIND SIZE CALLS WARMUP");
        }
        const std::string kind = argv[1];
        const std::size_t size = std::stoul(argv[2]);
        const long calls = std::stol(argv[3]);
        const long warmup = std::stol(argv[4]);
        std::string clientCpus, serverCpus, shared, serverSpin;
        for (int i = 5; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--client-cpu") {
                clientCpus = argv[i + 1];
            } else if (option == "--server-cpu") {
                serverCpus = argv[i + 1];
            } else if (option == "--server") {
                shared = argv[i + 1];
            } else if (option == "--spin-us") {
                setenv("VELA_SPIN_US", argv[i + 1], 1);
            } else if (option == "--server-spin-us") {
                serverSpin = argv[i + 1];
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        PinToCpus(ParseList(clientCpus));
        std::unique_ptr<PipeDirectory> own;
        std::unique_ptr<ServerProcess> server;
        std::string directory, name;
        if (shared.empty()) {
            own = std::make_unique<PipeDirectory>();
            directory = own->Path();
            name = kind;
            std::vector<std::string> words{"frame", directory + "/" + name};
            if (!serverSpin.empty()) {
                words.insert(words.begin(), {"--spin-us", serverSpin});
            }
            server = std::make_unique<ServerProcess>(words, serverCpus);
        } else {
            const std::size_t slash = shared.rfind('/');
            if (slash == std::string::npos) {
                throw std::runtime_error("--server wants DIR/NAME");
            }
            directory = shared.substr(0, slash);
            name = shared.substr(slash + 1);
        }
        setenv("VELA_PIPE_DIR", directory.c_str(), 1);
        const std::unique_ptr<RequestClient> client =
            MakeRequestClient(kind, directory, name, MakeData(size));
        return RunClient([&] { client->Call(); }, [&] { return client->Check(); }, warmup, calls);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_request_client: %s\n", error.what());
        return 1;
    }
}
