#ifndef VELA_BENCH_CLIENTPROCESS_H
#define VELA_BENCH_CLIENTPROCESS_H

// One client kind measured in a process of its own, with the allocator's defaults: the process
// holds nothing but that client, so that no other client's memory warms its heap.

#include <functional>
#include <string>
#include <vector>

namespace vela_bench {

// What a client process reports for its timed calls.
struct ClientResult {
    double p50Us = 0;
    double p99Us = 0;
    double callsPerSecond = 0;
    double faultsPerCall = 0;       // minor page faults of this process, per timed call
    double allocationsPerCall = 0;  // calls of the global operator new, per timed call
    double cpuUsPerCall = 0;        // CPU time of this process (user and system), per timed call
    double sleepsPerCall = 0;       // times this process waited (voluntary context switches)
    double preemptionsPerCall = 0;  // times it was made to give way (involuntary ones)
};

// In the client process: `warmup` untimed round trips, then `calls` timed ones. Each `call` is
// one round trip (it throws when the exchange fails); `check`, outside the clock, tells whether
// its reply was right, and a wrong one fails the run. Prints the ClientResult as one line on
// standard output. Returns the process's exit status.
int RunClient(const std::function<void()>& call, const std::function<bool()>& check, long warmup,
              long calls);

// In the comparing process: runs `argv` (a client process), waits for it and parses its line
// (a client that reports only the first five figures leaves the others 0). Throws when it fails.
ClientResult RunClientProcess(const std::vector<std::string>& argv);

}  // namespace vela_bench

#endif
