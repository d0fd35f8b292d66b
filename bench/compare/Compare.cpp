// The side-by-side comparison of the request path. In rounds, each client kind runs alone in a
// fresh process of its own (with the allocator's defaults, as a client program does), one kind
// after the other in an order that rotates from round to round and is then run backwards, and
// the same envelope travels at each size; every reply is checked against what was sent. The
// first kind is the anchor that the others are divided by, round by round:
//   lean     the leanest raw client over the same Unix-domain socket and 4-byte length framing
//            (support/RequestClients.h, with the kinds that go step by step towards the SDK),
//   execute  BaseApplicationProxy::Execute through the SDK and libvelacore,
//   zmq      ZeroMQ REQ/REP over ipc:// (this program with --client zmq).
// Two ways to serve them (--mode): "fresh", every client process starts a fresh echo server of
// its own; "shared", one echo server (and one ZeroMQ server) for the whole run, which every
// client process connects to in turn.
//
//   vela_compare [--rounds N] [--sizes 64,1024,...] [--kinds lean,execute,zmq] [--scale F]
//                [--mode fresh|shared|both] [--client-cpu LIST] [--server-cpu LIST]
//                [--data FILE]
//
// Prints, for each mode, the table of the anchor against execute (medians over the rounds and
// their spread) and one line per size and kind with everything the clients report. --data
// writes the same per size and kind as columns for bench/plot.gp.

#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"
#include "support/ClientProcess.h"

namespace {

using namespace vela_bench;

struct Options {
    int rounds = 15;
    std::vector<std::size_t> sizes{64,          1024,        64 * 1024,  256 * 1024,
                                   1024 * 1024, 2048 * 1024, 4096 * 1024};
    std::vector<std::string> kinds{"lean", "execute", "zmq"};
    std::vector<std::string> modes{"fresh", "shared"};
    double scale = 1.0;
    std::string clientCpus;
    std::string serverCpus;
    std::string dataFile;
};

long CallsFor(std::size_t size, double scale) {
    const long base = size <= 1024          ? 20000
                      : size <= 64 * 1024   ? 4000
                      : size <= 256 * 1024  ? 2000
                      : size <= 1024 * 1024 ? 400
                                            : 200;
    return std::max(20L, static_cast<long>(static_cast<double>(base) * scale));
}

// The ZeroMQ client, in a process of its own (vela_compare --client zmq SIZE CALLS WARMUP ...):
// REQ/REP over ipc:// against a fresh echo server (or the one at --server ENDPOINT), zmq_send
// and zmq_msg_recv into a reused message.
int ZmqClientMain(int argc, char** argv) {
    const std::size_t size = std::stoul(argv[3]);
    const long calls = std::stol(argv[4]);
    const long warmup = std::stol(argv[5]);
    std::string clientCpus, serverCpus, endpoint;
    for (int i = 6; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--client-cpu") {
            clientCpus = argv[i + 1];
        } else if (option == "--server-cpu") {
            serverCpus = argv[i + 1];
        } else if (option == "--server") {
            endpoint = argv[i + 1];
        }
    }
    PinToCpus(ParseList(clientCpus));
    std::unique_ptr<PipeDirectory> dir;
    std::unique_ptr<ServerProcess> server;
    if (endpoint.empty()) {
        dir = std::make_unique<PipeDirectory>();
        endpoint = "ipc://" + dir->Path() + "/zmq";
        server =
            std::make_unique<ServerProcess>(std::vector<std::string>{"zmq", endpoint}, serverCpus);
    }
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
            if (zmq_send(socket, envelope.data(), envelope.size(), 0) < 0 ||
                zmq_msg_recv(&reply, socket, 0) < 0) {
                throw std::runtime_error("ZeroMQ exchange failed");
            }
        },
        [&] {
            return zmq_msg_size(&reply) == envelope.size() &&
                   std::memcmp(zmq_msg_data(&reply), envelope.data(), envelope.size()) == 0;
        },
        warmup, calls);
    zmq_msg_close(&reply);
    zmq_close(socket);
    zmq_ctx_term(context);
    return status;
}

// The servers of the "shared" mode, for the whole run.
struct SharedServers {
    SharedServers(const std::string& cpus)
        : frame({"frame", dir.Path() + "/echo"}, cpus),
          zmq({"zmq", "ipc://" + dir.Path() + "/zmq"}, cpus) {}
    PipeDirectory dir;
    ServerProcess frame;
    ServerProcess zmq;
};

// The command that runs one client of `kind` in a fresh process; `shared` null for a fresh
// server of its own.
std::vector<std::string> ClientCommand(const std::string& kind, std::size_t size, long calls,
                                       long warmup, const Options& options,
                                       const SharedServers* shared) {
    const std::string dir = ExecutableDirectory();
    std::vector<std::string> words;
    if (kind == "zmq") {
        words = {dir + "/vela_compare", "--client", "zmq"};
    } else {
        words = {dir + "/vela_request_client", kind};
    }
    words.insert(words.end(),
                 {std::to_string(size), std::to_string(calls), std::to_string(warmup)});
    if (!options.clientCpus.empty()) {
        words.insert(words.end(), {"--client-cpu", options.clientCpus});
    }
    if (!options.serverCpus.empty()) {
        words.insert(words.end(), {"--server-cpu", options.serverCpus});
    }
    if (shared != nullptr) {
        words.insert(words.end(),
                     {"--server", kind == "zmq" ? "ipc://" + shared->dir.Path() + "/zmq"
                                                : shared->dir.Path() + "/echo"});
    }
    return words;
}

std::string KindName(const std::string& kind) {
    return kind == "execute" ? "Execute" : kind == "zmq" ? "ZeroMQ" : kind;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at) {
            words.push_back(text.substr(at, comma - at));
        }
        at = comma + 1;
    }
    return words;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&] { return OptionValue(argc, argv, i); };
        if (option == "--rounds") {
            options.rounds = std::max(1, std::stoi(value()));
        } else if (option == "--sizes") {
            options.sizes.clear();
            for (int size : ParseList(value())) {
                options.sizes.push_back(static_cast<std::size_t>(size));
            }
        } else if (option == "--kinds") {
            options.kinds = Split(value());
        } else if (option == "--mode") {
            const std::string mode = value();
            if (mode != "fresh" && mode != "shared" && mode != "both") {
                throw std::runtime_error("--mode is fresh, shared or both");
            }
            options.modes = mode == "both" ? std::vector<std::string>{"fresh", "shared"}
                                           : std::vector<std::string>{mode};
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
    if (options.kinds.empty() || options.sizes.empty()) {
        throw std::runtime_error("no kinds or no sizes to compare");
    }
    return options;
}

// A series over the rounds, as median, quartiles and range.
struct Spread {
    double median, low, high, min, max;
};
Spread SpreadOf(const std::vector<double>& values) {
    return {Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75),
            Quantile(values, 0.0), Quantile(values, 1.0)};
}

// [kind][size] -> one result per round.
using Results = std::map<std::string, std::map<std::size_t, std::vector<ClientResult>>>;

// The mean of two runs of one kind, field by field.
ClientResult Mean(const ClientResult& a, const ClientResult& b) {
    ClientResult mean;
    mean.p50Us = (a.p50Us + b.p50Us) / 2;
    mean.p99Us = (a.p99Us + b.p99Us) / 2;
    mean.callsPerSecond = (a.callsPerSecond + b.callsPerSecond) / 2;
    mean.faultsPerCall = (a.faultsPerCall + b.faultsPerCall) / 2;
    mean.allocationsPerCall = (a.allocationsPerCall + b.allocationsPerCall) / 2;
    mean.cpuUsPerCall = (a.cpuUsPerCall + b.cpuUsPerCall) / 2;
    mean.sleepsPerCall = (a.sleepsPerCall + b.sleepsPerCall) / 2;
    mean.preemptionsPerCall = (a.preemptionsPerCall + b.preemptionsPerCall) / 2;
    return mean;
}

Results RunMode(const Options& options, const std::string& mode) {
    std::unique_ptr<SharedServers> shared;
    if (mode == "shared") {
        shared = std::make_unique<SharedServers>(options.serverCpus);
    }
    Results results;
    const std::size_t kinds = options.kinds.size();
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t size : options.sizes) {
            // Each kind runs twice per round, with half the calls each, in the rotated order and
            // then in the reverse one (A B C C B A): a machine that speeds up or slows down over
            // the round weighs on every kind alike. A kind's figure for the round is the mean of
            // its two runs.
            const long calls = std::max(20L, CallsFor(size, options.scale) / 2);
            const long warmup = std::max(std::min(20L, calls), calls / 10);
            std::map<std::string, ClientResult> first;
            for (std::size_t step = 0; step < 2 * kinds; ++step) {
                const std::size_t k = step < kinds ? step : 2 * kinds - 1 - step;
                const std::string& kind =
                    options.kinds[(k + static_cast<std::size_t>(round)) % kinds];
                const ClientResult run = RunClientProcess(
                    ClientCommand(kind, size, calls, warmup, options, shared.get()));
                if (step < kinds) {
                    first[kind] = run;
                } else {
                    results[kind][size].push_back(Mean(first[kind], run));
                }
            }
        }
        std::fprintf(stderr, "%s: round %d of %d done\n", mode.c_str(), round + 1, options.rounds);
    }
    return results;
}

void Report(const Options& options, const std::string& mode, Results& results, std::FILE* dat) {
    const std::string& anchor = options.kinds.front();
    const bool hasExecute =
        std::find(options.kinds.begin(), options.kinds.end(), "execute") != options.kinds.end();
    const bool tuned = std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr ||
                       std::getenv("MALLOC_TOP_PAD_") != nullptr ||
                       std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr;
    std::printf(
        "Request round trip, mode %s (%s), %d rounds, each client alone in a fresh process, each "
        "kind twice per round (the rotated order, then backwards), %s, client CPUs [%s], server "
        "CPUs [%s]\n\n",
        mode.c_str(),
        mode == "fresh" ? "a fresh echo server for every client process"
                        : "one echo server for the whole run",
        options.rounds,
        tuned ? "glibc TUNED by the environment (a diagnosis, not a figure that counts)"
              : "allocator defaults",
        options.clientCpus.empty() ? "any" : options.clientCpus.c_str(),
        options.serverCpus.empty() ? "any" : options.serverCpus.c_str());

    const auto p50s = [&](const std::string& kind, std::size_t size) {
        std::vector<double> values;
        for (const ClientResult& r : results[kind][size]) {
            values.push_back(r.p50Us);
        }
        return values;
    };
    const auto ratios = [&](const std::string& kind, std::size_t size) {
        std::vector<double> values;
        const std::vector<ClientResult>& base = results[anchor][size];
        const std::vector<ClientResult>& of = results[kind][size];
        for (std::size_t r = 0; r < base.size() && r < of.size(); ++r) {
            values.push_back(of[r].p50Us / base[r].p50Us);
        }
        return values;
    };

    if (hasExecute && anchor != "execute") {
        const std::string a = KindName(anchor);
        std::printf(
            "| data | %s p50 µs | %s p50 min–max | Execute p50 µs | Execute p50 min–max | "
            "Execute/%s p50 | quartiles | min–max |\n|---|---:|---:|---:|---:|---:|---:|---:|\n",
            a.c_str(), a.c_str(), a.c_str());
        for (std::size_t size : options.sizes) {
            const Spread base = SpreadOf(p50s(anchor, size));
            const Spread sdk = SpreadOf(p50s("execute", size));
            const Spread ratio = SpreadOf(ratios("execute", size));
            std::printf(
                "| %s | %.2f | %.2f–%.2f | %.2f | %.2f–%.2f | **%.3f** | %.3f–%.3f | "
                "%.3f–%.3f |\n",
                SizeName(size).c_str(), base.median, base.min, base.max, sdk.median, sdk.min,
                sdk.max, ratio.median, ratio.low, ratio.high, ratio.min, ratio.max);
        }
        std::printf("\n");
    }

    std::printf(
        "| data | client | p50 µs | p50 min–max | p99 µs | /%s p50 | quartiles | CPU µs/call | "
        "waits/call | preempted/call | faults/call | allocations/call |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n",
        KindName(anchor).c_str());
    for (std::size_t size : options.sizes) {
        for (const std::string& kind : options.kinds) {
            const std::vector<ClientResult>& runs = results[kind][size];
            std::vector<double> p99, cpu, waits, preempted, faults, allocations;
            for (const ClientResult& r : runs) {
                p99.push_back(r.p99Us);
                cpu.push_back(r.cpuUsPerCall);
                waits.push_back(r.sleepsPerCall);
                preempted.push_back(r.preemptionsPerCall);
                faults.push_back(r.faultsPerCall);
                allocations.push_back(r.allocationsPerCall);
            }
            const Spread p50 = SpreadOf(p50s(kind, size));
            const Spread ratio = SpreadOf(ratios(kind, size));
            std::printf(
                "| %s | %s | %.2f | %.2f–%.2f | %.2f | %.3f | %.3f–%.3f | %.1f | %.2f | %.2f | "
                "%.2f | %.2f |\n",
                SizeName(size).c_str(), KindName(kind).c_str(), p50.median, p50.min, p50.max,
                Median(p99), ratio.median, ratio.low, ratio.high, Median(cpu), Median(waits),
                Median(preempted), Median(faults), Median(allocations));
            if (dat != nullptr) {
                std::fprintf(dat, "%s %zu %s %.3f %.3f %.3f %.3f %.4f %.4f %.4f %.4f %.4f\n",
                             mode.c_str(), size, kind.c_str(), p50.median, p50.min, p50.max,
                             Median(p99), ratio.median, ratio.low, ratio.high, ratio.min,
                             ratio.max);
            }
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 6 && std::string(argv[1]) == "--client" && std::string(argv[2]) == "zmq") {
            return ZmqClientMain(argc, argv);
        }
        const Options options = ParseOptions(argc, argv);
        std::FILE* dat =
            options.dataFile.empty() ? nullptr : std::fopen(options.dataFile.c_str(), "w");
        if (dat != nullptr) {
            std::fprintf(dat,
                         "# mode bytes kind p50_median p50_min p50_max p99_median "
                         "ratio_median ratio_q1 ratio_q3 ratio_min ratio_max (µs; ratio to "
                         "%s)\n",
                         options.kinds.front().c_str());
        }
        for (const std::string& mode : options.modes) {
            Results results = RunMode(options, mode);
            Report(options, mode, results, dat);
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
