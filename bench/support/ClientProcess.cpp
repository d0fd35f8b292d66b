/*
 * Measures one client in a child process and brings its figures back to the parent as a line of
 * text. The parent starts the child with standard output on a pipe, reads that pipe to its end,
 * reaps the child and parses the line. The child warms up, times its calls and prints the line.
 * The printf format of RunClient() and the sscanf format of RunClientProcess() form one protocol:
 * both list the figures in the same order and change together.
 */
#include "support/ClientProcess.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "support/BenchSupport.h"
#include "support/Counting.h"

extern char** environ;

namespace vela_bench {

namespace {
// These counters run from the start of the process, so a reading means something only as the
// difference of two.
rusage Usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double Microseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}
}  // namespace

int RunClient(const std::function<void()>& call, const std::function<bool()>& check, long warmup,
              long calls) {
    try {
        for (long i = 0; i < warmup; ++i) {
            call();
            if (!check()) {
                std::fprintf(stderr, "wrong reply\n");
                return 1;
            }
        }
        // Reserved before the clock starts, so that the loop allocates nothing of its own.
        std::vector<std::uint64_t> times(static_cast<std::size_t>(calls));
        // The readings enclose the whole loop, so check() and the clock calls add to CPU time,
        // faults and switches though not to the times.
        const rusage before = Usage();
        StartCounting();
        for (long i = 0; i < calls; ++i) {
            const std::uint64_t start = NowNanoseconds();
            call();
            times[static_cast<std::size_t>(i)] = NowNanoseconds() - start;
            if (!check()) {
                StopCounting();
                std::fprintf(stderr, "wrong reply\n");
                return 1;
            }
        }
        // Stopped before the summary, whose allocations are not the client's.
        StopCounting();
        const rusage after = Usage();
        const double n = static_cast<double>(calls);
        ClientResult result;
        result.faultsPerCall = static_cast<double>(after.ru_minflt - before.ru_minflt) / n;
        result.allocationsPerCall = static_cast<double>(GlobalNews()) / n;
        // 50000 us more of user and system time over 1000 calls gives 50.
        result.cpuUsPerCall = (Microseconds(after.ru_utime) + Microseconds(after.ru_stime) -
                               Microseconds(before.ru_utime) - Microseconds(before.ru_stime)) /
                              n;
        result.sleepsPerCall = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / n;
        result.preemptionsPerCall = static_cast<double>(after.ru_nivcsw - before.ru_nivcsw) / n;
        const Summary summary = Summarise(std::move(times));
        std::printf("%.3f %.3f %.1f %.3f %.3f %.3f %.3f %.3f\n", summary.p50Us, summary.p99Us,
                    summary.callsPerSecond, result.faultsPerCall, result.allocationsPerCall,
                    result.cpuUsPerCall, result.sleepsPerCall, result.preemptionsPerCall);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: %s\n", error.what());
        return 1;
    }
}

ClientResult RunClientProcess(const std::vector<std::string>& words) {
    std::vector<std::string> copy(words);
    std::vector<char*> argv;
    for (std::string& word : copy) {
        // argv takes writable pointers, which stay valid because `copy` is not changed after this
        // loop.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read() below would wait forever for the end of the
    // stream.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + words[0]);
    }
    std::string text;
    char chunk[256];
    // Emptied before waitpid(), since a child blocked on a full pipe would not exit.
    for (;;) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ClientResult result;
    // A child ended by a signal fails at WIFEXITED, and the line is parsed only after exit status
    // 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &result.p50Us, &result.p99Us,
                    &result.callsPerSecond, &result.faultsPerCall, &result.allocationsPerCall,
                    &result.cpuUsPerCall, &result.sleepsPerCall, &result.preemptionsPerCall) < 5) {
        std::string command;
        for (const std::string& word : words) {
            command += word + " ";
        }
        throw std::runtime_error("client process failed: " + command);
    }
    return result;
}

}  // namespace vela_bench
