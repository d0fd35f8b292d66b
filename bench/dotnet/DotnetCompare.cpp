// Execute through the C# binding against the C interface it calls: in rounds, each client runs
// alone in a fresh process of its own against a fresh echo server process (vela_bench_server),
// the C one as vela_c_request_client, the C# one as `mono VelaBenchClient.exe`, both over the
// same shared library; every reply is checked against what was sent. The order alternates from
// round to round; the ratio is taken within each round, and the table gives medians.
//
//   vela_dotnet_compare --mono MONO --client EXE [--rounds N] [--sizes 64,1024] [--scale F]
//                       [--client-cpu LIST] [--server-cpu LIST]
//
// The comparing process pins itself to the client CPUs, which the C# client's process inherits.

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"

namespace {

using namespace vela_bench;

struct Options {
    std::string mono;
    std::string client;
    int rounds = 10;
    std::vector<std::size_t> sizes{64, 1024};
    double scale = 1.0;
    std::string clientCpus;
    std::string serverCpus;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            throw std::runtime_error(option + " needs a value");
        }
        const std::string value = argv[++i];
        if (option == "--mono") {
            options.mono = value;
        } else if (option == "--client") {
            options.client = value;
        } else if (option == "--rounds") {
            options.rounds = std::stoi(value);
        } else if (option == "--sizes") {
            options.sizes.clear();
            for (int size : ParseList(value)) {
                options.sizes.push_back(static_cast<std::size_t>(size));
            }
        } else if (option == "--scale") {
            options.scale = std::stod(value);
        } else if (option == "--client-cpu") {
            options.clientCpus = value;
        } else if (option == "--server-cpu") {
            options.serverCpus = value;
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (options.mono.empty() || options.client.empty()) {
        throw std::runtime_error("--mono and --client are needed");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(argc, argv);
        PinToCpus(ParseList(options.clientCpus));
        const std::string bin = ExecutableDirectory();
        enum { kC, kCSharp, kKinds };
        std::map<std::size_t, std::vector<ClientResult>> results[kKinds];
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t size : options.sizes) {
                const long calls = std::max(
                    20L, static_cast<long>(20000 * options.scale * (size <= 1024 ? 1 : 0.2)));
                // The C# client's warm-up also lets the JIT compile the request path.
                const long warmup = std::max(50L, calls / 10);
                const std::string n = std::to_string(size), c = std::to_string(calls),
                                  w = std::to_string(warmup);
                for (int k = 0; k < kKinds; ++k) {
                    const int kind = (k + round) % kKinds;
                    std::vector<std::string> words;
                    if (kind == kC) {
                        words = {bin + "/vela_c_request_client", n, c, w};
                        if (!options.serverCpus.empty()) {
                            words.insert(words.end(), {"--server-cpu", options.serverCpus});
                        }
                    } else {
                        words = {
                            options.mono,      options.client, n, c, w, bin + "/vela_bench_server",
                            options.serverCpus};
                    }
                    results[kind][size].push_back(RunClientProcess(words));
                }
            }
            std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
        }
        std::printf(
            "Execute through the C# binding (Mono) against the C interface, %d rounds (medians "
            "over rounds), each client alone in a fresh process per round, allocator defaults, "
            "client CPUs [%s], server CPUs [%s]\n\n",
            options.rounds, options.clientCpus.empty() ? "any" : options.clientCpus.c_str(),
            options.serverCpus.empty() ? "any" : options.serverCpus.c_str());
        std::printf(
            "| data | C p50 µs | C p99 µs | C# p50 µs | C# p99 µs | C# calls/s | C#/C p50 | "
            "C# faults/call |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
        for (std::size_t size : options.sizes) {
            std::vector<double> p50[kKinds], p99[kKinds], rate, faults, ratio;
            for (int kind = 0; kind < kKinds; ++kind) {
                for (const ClientResult& r : results[kind][size]) {
                    p50[kind].push_back(r.p50Us);
                    p99[kind].push_back(r.p99Us);
                }
            }
            for (int round = 0; round < options.rounds; ++round) {
                const ClientResult& sharp = results[kCSharp][size][static_cast<std::size_t>(round)];
                rate.push_back(sharp.callsPerSecond);
                faults.push_back(sharp.faultsPerCall);
                ratio.push_back(sharp.p50Us /
                                results[kC][size][static_cast<std::size_t>(round)].p50Us);
            }
            std::printf("| %zu B | %.2f | %.2f | %.2f | %.2f | %.0f | %.3f | %.2f |\n", size,
                        Median(p50[kC]), Median(p99[kC]), Median(p50[kCSharp]),
                        Median(p99[kCSharp]), Median(rate), Median(ratio), Median(faults));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_dotnet_compare: %s\n", error.what());
        return 1;
    }
}
