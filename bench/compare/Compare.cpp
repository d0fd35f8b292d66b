// The side-by-side comparison of the request path: in rounds, each client kind runs alone in a
// fresh process of its own (with the allocator's defaults, as a client program does) against a
// fresh echo server process, and the same envelope travels
//   (a) raw:     a plain client over the same Unix-domain socket and 4-byte length framing,
//   (b) Execute: BaseApplicationProxy::Execute through the SDK and libvelacore,
//   (c) ZeroMQ:  REQ/REP over ipc://,
// at each size; every reply is checked against what was sent. (a) and (b) are
// vela_request_client, which links only the SDK; (c) is this program with --client zmq.
//
//   vela_compare [--rounds N] [--sizes 64,1024,...] [--scale F]
//                [--client-cpu LIST] [--server-cpu LIST] [--data FILE]

#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"

namespace {

using namespace vela_bench;
enum Kind { kRaw, kExecute, kZmq, kKinds };

struct Options {
    int rounds = 10;
    std::vector<std::size_t> sizes{64, 1024, 64 * 1024, 1024 * 1024};
    double scale = 1.0;
    std::string clientCpus;
    std::string serverCpus;
    std::string dataFile;
};

long CallsFor(std::size_t size, double scale) {
    const long base = size <= 1024 ? 20000 : size <= 64 * 1024 ? 4000 : 400;
    return std::max(20L, static_cast<long>(static_cast<double>(base) * scale));
}

// The ZeroMQ client, in a process of its own (vela_compare --client zmq SIZE CALLS WARMUP ...):
// REQ/REP over ipc:// against a fresh echo server, zmq_send and zmq_msg_recv into a reused
// message.
int ZmqClientMain(int argc, char** argv) {
    const std::size_t size = std::stoul(argv[3]);
    const long calls = std::stol(argv[4]);
    const long warmup = std::stol(argv[5]);
    std::string clientCpus, serverCpus;
    for (int i = 6; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        (option == "--client-cpu" ? clientCpus : serverCpus) = argv[i + 1];
    }
    PinToCpus(ParseList(clientCpus));
    PipeDirectory dir;
    const std::string endpoint = "ipc://" + dir.Path() + "/zmq";
    ServerProcess server({"zmq", endpoint}, serverCpus);
    const std::string envelope = ExecuteEnvelope(MakeData(size));
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_REQ);
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_connect(socket, endpoint.c_str()) != 0) {
        throw std::runtime_error("ZeroMQ: cannot connect");
    }
    zmq_msg_t reply;
    zmq_msg_init(&reply);
    const int status = RunClient(
        [&] {
            return zmq_send(socket, envelope.data(), envelope.size(), 0) >= 0 &&
                   zmq_msg_recv(&reply, socket, 0) >= 0 &&
                   zmq_msg_size(&reply) == envelope.size() &&
                   std::memcmp(zmq_msg_data(&reply), envelope.data(), envelope.size()) == 0;
        },
        warmup, calls);
    zmq_msg_close(&reply);
    zmq_close(socket);
    zmq_ctx_term(context);
    return status;
}

// The command that runs one client of `kind` in a fresh process.
std::vector<std::string> ClientCommand(int kind, std::size_t size, long calls, long warmup,
                                       const Options& options) {
    const std::string dir = ExecutableDirectory();
    std::vector<std::string> words;
    if (kind == kZmq) {
        words = {dir + "/vela_compare", "--client", "zmq"};
    } else {
        words = {dir + "/vela_request_client", kind == kRaw ? "raw" : "execute"};
    }
    words.insert(words.end(),
                 {std::to_string(size), std::to_string(calls), std::to_string(warmup)});
    if (!options.clientCpus.empty()) {
        words.insert(words.end(), {"--client-cpu", options.clientCpus});
    }
    if (!options.serverCpus.empty()) {
        words.insert(words.end(), {"--server-cpu", options.serverCpus});
    }
    return words;
}

std::string SizeName(std::size_t size) {
    if (size >= 1024 * 1024 && size % (1024 * 1024) == 0) {
        return std::to_string(size / (1024 * 1024)) + " MiB";
    }
    if (size >= 1024 && size % 1024 == 0) {
        return std::to_string(size / 1024) + " KiB";
    }
    return std::to_string(size) + " B";
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(option + " needs a value");
            }
            return argv[++i];
        };
        if (option == "--rounds") {
            options.rounds = std::stoi(value());
        } else if (option == "--sizes") {
            options.sizes.clear();
            for (int size : ParseList(value())) {
                options.sizes.push_back(static_cast<std::size_t>(size));
            }
        } else if (option == "--scale") {
            options.scale = std::stod(value());
        } else if (option == "--client-cpu") {
            options.clientCpus = value();
        } else if (option == "--server-cpu") {
            options.serverCpus = value();
        } else if (option == "--data") {
            options.dataFile = value();
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 6 && std::string(argv[1]) == "--client" && std::string(argv[2]) == "zmq") {
            return ZmqClientMain(argc, argv);
        }
        const Options options = ParseOptions(argc, argv);

        // [size][kind] -> one result per round.
        std::map<std::size_t, std::vector<ClientResult>> results[kKinds];
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t size : options.sizes) {
                const long calls = CallsFor(size, options.scale);
                const long warmup = std::max(5L, calls / 10);
                // Each kind in a fresh process with a fresh server, one after the other; the
                // order rotates from round to round so that no kind always runs first.
                for (int k = 0; k < kKinds; ++k) {
                    const int kind = (k + round) % kKinds;
                    results[kind][size].push_back(
                        RunClientProcess(ClientCommand(kind, size, calls, warmup, options)));
                }
            }
            std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
        }

        std::printf(
            "Request round trip, %d rounds (medians over rounds), each client alone in a fresh "
            "process per round, %s, client CPUs [%s], server CPUs [%s]\n\n",
            options.rounds,
            std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr ||
                    std::getenv("MALLOC_TOP_PAD_") != nullptr ||
                    std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr
                ? "glibc TUNED by the environment (a diagnosis, not a figure that counts)"
                : "allocator defaults",
            options.clientCpus.empty() ? "any" : options.clientCpus.c_str(),
            options.serverCpus.empty() ? "any" : options.serverCpus.c_str());
        std::printf(
            "| data | raw p50 µs | raw p99 µs | raw calls/s | Execute p50 µs | Execute p99 µs "
            "| Execute calls/s | ZeroMQ p50 µs | ZeroMQ p99 µs | ZeroMQ calls/s | "
            "Execute/raw p50 | ZeroMQ/raw p50 | ZeroMQ/Execute p50 | Execute faults/call | "
            "raw faults/call | Execute allocations/call |\n");
        std::printf(
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        std::FILE* dat =
            options.dataFile.empty() ? nullptr : std::fopen(options.dataFile.c_str(), "w");
        if (dat != nullptr) {
            std::fprintf(dat,
                         "# bytes raw_p50 execute_p50 zmq_p50 raw_p99 execute_p99 zmq_p99 (µs)\n");
        }
        for (std::size_t size : options.sizes) {
            double p50[kKinds], p99[kKinds], rate[kKinds], faults[kKinds], allocations[kKinds];
            for (int kind = 0; kind < kKinds; ++kind) {
                std::vector<double> a, b, c, d, e;
                for (const ClientResult& r : results[kind][size]) {
                    a.push_back(r.p50Us);
                    b.push_back(r.p99Us);
                    c.push_back(r.callsPerSecond);
                    d.push_back(r.faultsPerCall);
                    e.push_back(r.allocationsPerCall);
                }
                p50[kind] = Median(a);
                p99[kind] = Median(b);
                rate[kind] = Median(c);
                faults[kind] = Median(d);
                allocations[kind] = Median(e);
            }
            // Ratios within each round, then the median over rounds.
            std::vector<double> executeRatio, zmqRatio, zmqToExecute;
            for (int round = 0; round < options.rounds; ++round) {
                const auto r = static_cast<std::size_t>(round);
                const double raw = results[kRaw][size][r].p50Us;
                const double sdk = results[kExecute][size][r].p50Us;
                const double zmq = results[kZmq][size][r].p50Us;
                executeRatio.push_back(sdk / raw);
                zmqRatio.push_back(zmq / raw);
                zmqToExecute.push_back(zmq / sdk);
            }
            std::printf(
                "| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.3f | "
                "%.3f | %.2f | %.2f | %.2f | %.2f |\n",
                SizeName(size).c_str(), p50[kRaw], p99[kRaw], rate[kRaw], p50[kExecute],
                p99[kExecute], rate[kExecute], p50[kZmq], p99[kZmq], rate[kZmq],
                Median(executeRatio), Median(zmqRatio), Median(zmqToExecute), faults[kExecute],
                faults[kRaw], allocations[kExecute]);
            if (dat != nullptr) {
                std::fprintf(dat, "%zu %.3f %.3f %.3f %.3f %.3f %.3f\n", size, p50[kRaw],
                             p50[kExecute], p50[kZmq], p99[kRaw], p99[kExecute], p99[kZmq]);
            }
        }
        if (dat != nullptr) {
            std::fclose(dat);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_compare: %s\n", error.what());
        return 1;
    }
}
