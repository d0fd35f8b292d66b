// The side-by-side comparison of the event path: a server process pushes events, either one
// write per event or many events per write, and they are received
//   (a) raw:      by a plain reader that only splits the 4-byte length frames,
//   (b) listener: through BaseApplicationProxyWithEventListener into a handler,
//   (c) C listener: through the C interface into a callback on the listener thread,
//   (d) C queued: the same with queued events, dispatched by the main thread's loop, which
//                 poll()s the proxy's event handle as an event loop does,
// in rounds, each kind with a fresh server. Events per second count from the first event
// received to the last; the number of events and the last one are checked.
//
//   vela_event_compare [--rounds N] [--scale F] [--size BYTES]
//                      [--client-cpu LIST] [--server-cpu LIST] [--count-allocations]

#include <poll.h>
#include <unistd.h>

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <VelaCoreSDK/velacoresdk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"
#include "support/Counting.h"

namespace {

using namespace vela_bench;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;

// Adds only a constructor that hands the pipe name on. The name is a bare one such as "sdk"; the
// directory comes from VELA_PIPE_DIR, which main sets before the first proxy is built.
class BenchProxy
    : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener {
public:
    explicit BenchProxy(const char* pipeName) : BaseApplicationProxyWithEventListener(pipeName) {}
};

struct Mode {
    const char* name;
    long batch;   // events per server write
    long events;  // events per run at scale 1
};
// The full count of the second mode is no multiple of its batch: 4000000 events are 7812 batches
// of 512 and 256 events left over.
const Mode kModes[] = {{"one event per write", 1, 400000}, {"512 events per write", 512, 4000000}};

// What every run checks: the count, each event's size, and the last event's bytes.
struct Expected {
    std::string type;
    // The server is told just the size of this string, so the bytes it pushes must be the ones
    // MakeData gives for that size, or the check of the last event fails.
    std::string data;
    std::string message;  // the frame's payload
};

// Gives the events per second of the floor: it connects straight to the event socket, without a
// registration, and takes frames off it until count have come.
double RunRaw(const std::string& dir, const std::string& serverCpus, const Expected& expected,
              long count, long batch) {
    ServerProcess server({"events", dir + "/raw", dir + "/rawEvent", std::to_string(count),
                          std::to_string(expected.data.size()), std::to_string(batch)},
                         serverCpus);
    const int fd = ConnectUnix(dir + "/rawEvent");
    if (fd < 0) {
        throw std::runtime_error("raw events: cannot connect");
    }
    RawFrameReader reader(fd);
    // Set by each Next call; after the loop it still points at the last event, which is compared
    // below. This needs a count of at least 1, and main passes no less than 1000.
    const char* frame = nullptr;
    std::size_t length = 0;
    std::uint64_t first = 0;
    for (long i = 0; i < count; ++i) {
        // Inside the timed loop the length alone is compared; the bytes wait until the clock has
        // stopped.
        if (!reader.Next(frame, length) || length != expected.message.size()) {
            throw std::runtime_error("raw events: wrong event");
        }
        // The clock starts once the first event is here, so starting the server and connecting
        // stay out of the figure.
        if (i == 0) {
            first = NowNanoseconds();
        }
    }
    const std::uint64_t last = NowNanoseconds();
    if (std::memcmp(frame, expected.message.data(), length) != 0) {
        throw std::runtime_error("raw events: wrong last event");
    }
    close(fd);
    // The span from first to last event holds count - 1 intervals: 400000 events over 0.5 s give
    // 399999 / 0.5 = 799998 per second.
    return static_cast<double>(count - 1) / (static_cast<double>(last - first) / 1e9);
}

// Counts one run's events and times the first to the last: each event's length is checked, and
// the last one's bytes. Count() runs on one thread: the listener's, or the loop's that dispatches.
class EventCounter {
public:
    EventCounter(const Expected& expected, long count) : expected_(expected), count_(count) {}

    void Count(const char* data, std::size_t length) {
        if (length != expected_.data.size()) {
            wrong_ = true;
        }
        const long seen = ++seen_;
        if (seen == 1) {
            first_ = NowNanoseconds();
        }
        if (seen == count_) {
            last_ = NowNanoseconds();
            wrong_ = wrong_ || std::memcmp(data, expected_.data.data(), length) != 0;
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            doneSignal_.notify_all();
        }
    }

    // Waits for the last event; false after a minute without it.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return doneSignal_.wait_for(lock, std::chrono::minutes(1), [&] { return done_; });
    }
    // Only on the thread that counts.
    long Seen() const { return seen_; }
    double EventsPerSecond() const {
        return static_cast<double>(count_ - 1) / (static_cast<double>(last_ - first_) / 1e9);
    }
    bool Wrong() const { return wrong_; }
    const std::string& Type() const { return expected_.type; }

    // The C interface's handler.
    static void Handle(void* user, const char*, const char* data) {
        static_cast<EventCounter*>(user)->Count(data, std::strlen(data));
    }

private:
    const Expected& expected_;
    const long count_;
    long seen_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    bool wrong_ = false;
    std::mutex mutex_;
    std::condition_variable doneSignal_;
    bool done_ = false;
};

class CountingHandler : public IEventHandler, public EventCounter {
public:
    using EventCounter::EventCounter;

    VelaString GetHandledEventType() override { return VelaString(Type().c_str()); }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        Count(data.c_str(), data.length());
    }
};

double RunListener(const std::string& dir, const std::string& serverCpus, const Expected& expected,
                   long count, long batch) {
    ServerProcess server({"events", dir + "/sdk", dir + "/sdkEvent", std::to_string(count),
                          std::to_string(expected.data.size()), std::to_string(batch)},
                         serverCpus);
    // Declared outside the block so that it outlives the proxy, which holds a pointer to it.
    CountingHandler handler(expected, count);
    {
        BenchProxy proxy("sdk");
        // The handler goes in before RegisterClient, so that it is in place when the first event
        // arrives.
        proxy.RegisterEventHandler(&handler);
        if (proxy.RegisterClient("{}").empty()) {
            throw std::runtime_error("events: empty registration reply");
        }
        if (!handler.Wait()) {
            throw std::runtime_error("events: the last event did not arrive");
        }
    }
    // Read after the proxy is gone.
    if (handler.Wrong()) {
        throw std::runtime_error("events: wrong event");
    }
    return handler.EventsPerSecond();
}

// Through the C interface: its handlers on the listener thread (`queued` false), or queued and
// dispatched by this thread's loop, which poll()s the proxy's event handle as an event loop does.
double RunC(const std::string& dir, const std::string& serverCpus, const Expected& expected,
            long count, long batch, bool queued) {
    const std::string name = queued ? "queued" : "c";
    ServerProcess server(
        {"events", dir + "/" + name, dir + "/" + name + "Event", std::to_string(count),
         std::to_string(expected.data.size()), std::to_string(batch)},
        serverCpus);
    EventCounter handler(expected, count);
    vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
    // Queued: the default bounds, at which the listener waits.
    options.events = queued ? VELA_EVENTS_QUEUED : VELA_EVENTS_ON_LISTENER;
    vela_proxy* proxy = nullptr;
    vela_handler* added = nullptr;
    char* reply = nullptr;
    if (vela_proxy_create_ex(name.c_str(), &options, &proxy) != VELA_OK ||
        vela_proxy_add_handler(proxy, expected.type.c_str(), &EventCounter::Handle, &handler,
                               &added) != VELA_OK ||
        vela_proxy_register(proxy, "{}", &reply) != VELA_OK) {
        throw std::runtime_error(std::string("C events: ") + vela_last_error());
    }
    vela_string_free(reply);
    bool timedOut = false;
    if (queued) {
        intptr_t handle = -1;
        if (vela_proxy_event_handle(proxy, &handle) != VELA_OK) {
            throw std::runtime_error(std::string("queued events: ") + vela_last_error());
        }
        while (handler.Seen() < count && !timedOut) {
            pollfd ready{static_cast<int>(handle), POLLIN, 0};
            timedOut = poll(&ready, 1, 60000) == 0;
            if (vela_proxy_dispatch_events(proxy, 0, 0, nullptr) != VELA_OK) {
                throw std::runtime_error(std::string("queued events: ") + vela_last_error());
            }
        }
    } else {
        timedOut = !handler.Wait();
    }
    vela_proxy_destroy(proxy);
    if (timedOut) {
        throw std::runtime_error("C events: the last event did not arrive");
    }
    if (handler.Wrong()) {
        throw std::runtime_error("C events: wrong event");
    }
    return handler.EventsPerSecond();
}

// A separate untimed run with batches of 512 that counts allocations between registration and the
// last event.
void CountAllocations(const std::string& dir, const Expected& expected) {
    static CountingManager manager;
    auto* previous = Corvane::Wexel::Vela::Core::MemoryManager::setMemoryManager(&manager);
    const long count = 100000;
    ServerProcess server({"events", dir + "/count", dir + "/countEvent", std::to_string(count),
                          std::to_string(expected.data.size()), "512"},
                         "");
    CountingHandler handler(expected, count);
    {
        BenchProxy proxy("count");
        proxy.RegisterEventHandler(&handler);
        StartCounting();
        proxy.RegisterClient("{}");
        handler.Wait();
        StopCounting();
    }
    // The previous manager returns after the block has destroyed the proxy, so what the proxy
    // frees on its way out still goes to the manager it was allocated from.
    Corvane::Wexel::Vela::Core::MemoryManager::setMemoryManager(previous);
    // The registration and the listener's start count too; spread over many events they vanish.
    std::printf("\nallocations per event (%ld events, registration included):\n", count);
    long total = 0;
    for (const CountingManager::Entry& entry : manager.Counts()) {
        // Lists entries with at least one allocation per hundred events, here 1000 or more; rarer
        // ones still go into the total.
        if (entry.count * 100 >= count) {
            std::printf("  %6.2f  %s, %zu bytes\n",
                        static_cast<double>(entry.count) / static_cast<double>(count), entry.name,
                        entry.size);
        }
        total += entry.count;
    }
    std::printf("  %6.2f  in all through the memory manager\n",
                static_cast<double>(total) / static_cast<double>(count));
    std::printf("  %6.2f  through the global operator new\n",
                static_cast<double>(GlobalNews()) / static_cast<double>(count));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int rounds = 10;
        double scale = 1.0;
        std::size_t size = 16;
        bool countAllocations = false;
        std::string clientCpus, serverCpus;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const auto value = [&] { return OptionValue(argc, argv, i); };
            if (option == "--rounds") {
                rounds = std::stoi(value());
            } else if (option == "--scale") {
                scale = std::stod(value());
            } else if (option == "--size") {
                size = std::stoul(value());
            } else if (option == "--client-cpu") {
                clientCpus = value();
            } else if (option == "--server-cpu") {
                serverCpus = value();
            } else if (option == "--count-allocations") {
                countAllocations = true;
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        PinToCpus(ParseList(clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);

        Expected expected;
        expected.type = "status";
        expected.data = MakeData(size);
        expected.message = Corvane::Wexel::Vela::Client::Pipes::EventMessage::Encode(
                               expected.type.c_str(), expected.data.c_str())
                               .c_str();

        std::printf(
            "Events of %zu data bytes, %d rounds (medians over rounds), client CPUs [%s], "
            "server CPUs [%s]\n\n",
            size, rounds, clientCpus.empty() ? "any" : clientCpus.c_str(),
            serverCpus.empty() ? "any" : serverCpus.c_str());
        std::printf(
            "| server writes | events per run | raw events/s | listener events/s | "
            "listener/raw | C listener events/s | C queued events/s | queued/C listener |\n"
            "|---|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const Mode& mode : kModes) {
            const long count =
                std::max(1000L, static_cast<long>(static_cast<double>(mode.events) * scale));
            constexpr int kKinds = 4;
            std::vector<double> figures[kKinds], ratio, queuedRatio;
            for (int round = 0; round < rounds; ++round) {
                // Rotate which kind runs first.
                double figure[kKinds] = {};
                for (int k = 0; k < kKinds; ++k) {
                    const int kind = (round + k) % kKinds;
                    const std::string& path = dir.Path();
                    figure[kind] =
                        kind == 0 ? RunRaw(path, serverCpus, expected, count, mode.batch)
                        : kind == 1
                            ? RunListener(path, serverCpus, expected, count, mode.batch)
                            : RunC(path, serverCpus, expected, count, mode.batch, kind == 3);
                }
                for (int kind = 0; kind < kKinds; ++kind) {
                    figures[kind].push_back(figure[kind]);
                }
                ratio.push_back(figure[1] / figure[0]);
                queuedRatio.push_back(figure[3] / figure[2]);
            }
            std::printf("| %s | %ld | %.0f | %.0f | %.3f | %.0f | %.0f | %.3f |\n", mode.name,
                        count, Median(figures[0]), Median(figures[1]), Median(ratio),
                        Median(figures[2]), Median(figures[3]), Median(queuedRatio));
            std::fflush(stdout);
        }
        if (countAllocations) {
            CountAllocations(dir.Path(), expected);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_event_compare: %s\n", error.what());
        return 1;
    }
}
