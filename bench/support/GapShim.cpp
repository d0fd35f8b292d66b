// The time from a reply to the next request, in any client process (C, Mono, Python): loaded with
// LD_PRELOAD, it stands in front of the C library's recv() and sendmsg(), which the pipes use for
// every read and send, notes when a receive last brought data on each thread, and at each send on
// that thread adds the time since then to a histogram. At exit it writes "MEDIAN_US COUNT" to the
// file that VELA_BENCH_GAP_FILE names. Two clock reads per call, no allocation.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// 50 ns buckets up to 500 µs; longer gaps fall into the last.
constexpr std::uint64_t kBucketNs = 50;
constexpr std::size_t kBuckets = 10000;

std::uint32_t histogram[kBuckets];
std::uint64_t count;
thread_local std::uint64_t lastReceive;

std::uint64_t NowNs() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

// The C library's own `name`.
template <class Function>
Function Next(const char* name) {
    void* address = dlsym(RTLD_NEXT, name);
    Function function = nullptr;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

struct Report {
    ~Report() {
        const char* path = std::getenv("VELA_BENCH_GAP_FILE");
        if (path == nullptr || count == 0) {
            return;
        }
        std::uint64_t seen = 0;
        std::size_t bucket = 0;
        while (bucket < kBuckets && (seen += histogram[bucket]) * 2 < count) {
            ++bucket;
        }
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%.3f %llu\n",
                         (static_cast<double>(bucket) + 0.5) * kBucketNs / 1000.0,
                         static_cast<unsigned long long>(count));
            std::fclose(file);
        }
    }
} report;

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
    const ssize_t got = real(fd, buffer, length, flags);
    if (got > 0) {
        lastReceive = NowNs();
    }
    return got;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto real = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (lastReceive != 0) {
        std::uint64_t bucket = (NowNs() - lastReceive) / kBucketNs;
        if (bucket >= kBuckets) {
            bucket = kBuckets - 1;
        }
        // One thread makes a client's requests; another that sends here would only skew.
        ++histogram[bucket];
        ++count;
        lastReceive = 0;
    }
    return real(fd, message, flags);
}
