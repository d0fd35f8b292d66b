// The C interface's client of the binding comparison, alone in its process with the allocator's
// defaults: it starts a fresh echo server, makes WARMUP untimed and CALLS timed
// vela_proxy_execute calls with data of SIZE bytes, and prints one line of results
// (support/ClientProcess.h). The C# client (DotnetRequestClient.cs) does the same through the
// binding, against the same server and the same shared library.
//
//   vela_c_request_client SIZE CALLS WARMUP [--client-cpu LIST] [--server-cpu LIST]

#include <VelaCoreSDK/velacoresdk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"

int main(int argc, char** argv) {
    using namespace vela_bench;
    try {
        if (argc < 4) {
            throw std::runtime_error("usage: vela_c_request_client SIZE CALLS WARMUP");
        }
        const std::size_t size = std::stoul(argv[1]);
        const long calls = std::stol(argv[2]);
        const long warmup = std::stol(argv[3]);
        std::string clientCpus, serverCpus;
        for (int i = 4; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            (option == "--client-cpu" ? clientCpus : serverCpus) = argv[i + 1];
        }
        PinToCpus(ParseList(clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);
        ServerProcess server({"frame", dir.Path() + "/c"}, serverCpus);
        const std::string data = MakeData(size);
        const std::string envelope = ExecuteEnvelope(data);

        vela_proxy* proxy = nullptr;
        char* reply = nullptr;
        if (vela_proxy_create("c", 0, &proxy) != VELA_OK ||
            vela_proxy_register(proxy, "{}", &reply) != VELA_OK) {
            throw std::runtime_error(vela_last_error());
        }
        vela_string_free(reply);
        // The reply is compared inside the clock, as the C# client compares its string.
        bool ok = false;
        const int status = RunClient(
            [&] {
                char* text = nullptr;
                ok = vela_proxy_execute(proxy, data.c_str(), &text) == VELA_OK &&
                     std::strlen(text) == envelope.size() &&
                     std::memcmp(text, envelope.data(), envelope.size()) == 0;
                vela_string_free(text);
            },
            [&] { return ok; }, warmup, calls);
        vela_proxy_deregister(proxy, "{}");
        vela_proxy_destroy(proxy);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_c_request_client: %s\n", error.what());
        return 1;
    }
}
