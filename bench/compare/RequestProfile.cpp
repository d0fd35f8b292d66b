// Execute (or another client of support/RequestClients.h) in a loop against a fresh echo server,
// for profiles of one side:
//   vela_request_profile [--size BYTES] [--calls N] [--client-cpu LIST] [--server-cpu LIST]
//                        [--rss-every N] [--warmup N] [--kind execute|lean|...]
// counts the heap allocations of each Execute (through an installed MemoryManager, by type
// name, and through a counting global operator new for everything else) and reports the
// resident set size every N calls, and the page faults of the loop. With --kind lean the same
// loop runs the leanest raw client instead, for counts of the floor. Run it under strace -c with
// two call counts to get the system calls per call (scripts/bench.sh does), or under callgrind
// for the instructions.

#include <sys/resource.h>
#include <unistd.h>

#include <VelaCore/Core/MemoryManager.h>
#include <VelaCore/Core/VelaString.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"
#include "support/Counting.h"
#include "support/RequestClients.h"

namespace {

using vela_bench::CountingManager;

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vela_bench;
    try {
        std::size_t size = 64;
        long calls = 100000;
        long rssEvery = 0;
        long warmup = 100;
        std::string kind = "execute";
        std::string clientCpus, serverCpus;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            const std::string value = argv[i + 1];
            if (option == "--size") {
                size = std::stoul(value);
            } else if (option == "--calls") {
                calls = std::stol(value);
            } else if (option == "--warmup") {
                warmup = std::stol(value);
            } else if (option == "--kind") {
                kind = value;
            } else if (option == "--rss-every") {
                rssEvery = std::stol(value);
            } else if (option == "--client-cpu") {
                clientCpus = value;
            } else if (option == "--server-cpu") {
                serverCpus = value;
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        static CountingManager manager;
        Corvane::Wexel::Vela::Core::MemoryManager::setMemoryManager(&manager);
        PinToCpus(ParseList(clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);
        ServerProcess server({"frame", dir.Path() + "/profile"}, serverCpus);

        const std::string data = MakeData(size);
        std::unique_ptr<RequestClient> client =
            MakeRequestClient(kind, dir.Path(), "profile", data);
        const auto roundTrip = [&] {
            client->Call();
            if (!client->Check()) {
                throw std::runtime_error("wrong reply");
            }
        };
        for (long i = 0; i < warmup; ++i) {
            roundTrip();
        }

        const long faultsStart = MinorFaults();
        const long rssStart = ResidentKiB();
        long rssLow = rssStart, rssHigh = rssStart;
        vela_bench::StartCounting();
        const std::uint64_t start = NowNanoseconds();
        for (long i = 1; i <= calls; ++i) {
            roundTrip();
            if (rssEvery > 0 && i % rssEvery == 0) {
                vela_bench::StopCounting();
                const long rss = ResidentKiB();
                rssLow = std::min(rssLow, rss);
                rssHigh = std::max(rssHigh, rss);
                std::printf("rss after %ld calls: %ld KiB\n", i, rss);
                vela_bench::StartCounting();
            }
        }
        const std::uint64_t end = NowNanoseconds();
        vela_bench::StopCounting();
        const long faults = MinorFaults() - faultsStart;
        client.reset();

        std::printf("%ld round trips of the %s client with %zu bytes of data: %.2f µs each\n",
                    calls, kind.c_str(), size,
                    static_cast<double>(end - start) / 1000.0 / static_cast<double>(calls));
        std::printf("page faults per call: %.2f\n",
                    static_cast<double>(faults) / static_cast<double>(calls));
        std::printf("allocations per Execute through the memory manager:\n");
        long total = 0;
        for (const CountingManager::Entry& entry : manager.Counts()) {
            std::printf("  %6.2f  %s, %zu bytes\n",
                        static_cast<double>(entry.count) / static_cast<double>(calls), entry.name,
                        entry.size);
            total += entry.count;
        }
        std::printf("  %6.2f  in all\n", static_cast<double>(total) / static_cast<double>(calls));
        std::printf("allocations per Execute through the global operator new: %.2f\n",
                    static_cast<double>(vela_bench::GlobalNews()) / static_cast<double>(calls));
        if (rssEvery > 0) {
            std::printf("rss: %ld KiB at the start, lowest %ld, highest %ld, growth %ld KiB\n",
                        rssStart, rssLow, rssHigh, rssHigh - rssStart);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_request_profile: %s\n", error.what());
        return 1;
    }
}
