// What an event-listening proxy costs while nothing happens, and how soon it is back: its
// listener thread's wake-ups (voluntary context switches, from /proc/self/task/*/status) over a
// window while connected to a server that pushes nothing, and again while the server is away;
// then the time from a new server's start to the first event the listener delivers.
//
//   vela_listener_idle [--window SECONDS] [--rounds N] [--client-cpu LIST] [--server-cpu LIST]

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchSupport.h"

namespace {

using namespace vela_bench;
using Corvane::Wexel::Vela::Core::VelaString;

class IdleProxy
    : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener {
public:
    explicit IdleProxy(const char* pipeName) : BaseApplicationProxyWithEventListener(pipeName) {}
};

// Notes when each event arrives.
class Arrivals : public Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler {
public:
    VelaString GetHandledEventType() override { return "status"; }
    void HandleEvent(const VelaString&, const VelaString&) override {
        last_.store(NowNanoseconds());
        count_.fetch_add(1);
    }
    long Count() const { return count_.load(); }
    std::uint64_t Last() const { return last_.load(); }

private:
    std::atomic<long> count_{0};
    std::atomic<std::uint64_t> last_{0};
};

// The voluntary context switches of this process's threads but the calling one: the times they
// went to sleep, each ended by a wake-up.
long OtherThreadsSwitches() {
    const long self = static_cast<long>(syscall(SYS_gettid));
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        throw std::runtime_error("cannot read /proc/self/task");
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || std::stol(entry->d_name) == self) {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(tasks);
    return total;
}

long SwitchesOver(std::chrono::seconds window) {
    const long before = OtherThreadsSwitches();
    std::this_thread::sleep_for(window);
    return OtherThreadsSwitches() - before;
}

std::unique_ptr<ServerProcess> StartServer(const std::string& dir, long events,
                                           const std::string& cpus) {
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"events", dir + "/idle", dir + "/idleEvent",
                                 std::to_string(events), "16", "1"},
        cpus);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int window = 10;
        int rounds = 10;
        std::string clientCpus, serverCpus;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const auto value = [&] { return OptionValue(argc, argv, i); };
            if (option == "--window") {
                window = std::stoi(value());
            } else if (option == "--rounds") {
                rounds = std::stoi(value());
            } else if (option == "--client-cpu") {
                clientCpus = value();
            } else if (option == "--server-cpu") {
                serverCpus = value();
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        PinToCpus(ParseList(clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);

        Arrivals arrivals;
        IdleProxy proxy("idle");
        proxy.RegisterEventHandler(&arrivals);
        // Connected: one event tells that the listener is in, then nothing comes.
        auto server = StartServer(dir.Path(), 1, serverCpus);
        if (proxy.RegisterClient("{}").empty()) {
            throw std::runtime_error("an empty registration reply");
        }
        while (arrivals.Count() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const long connected = SwitchesOver(std::chrono::seconds(window));

        // Away: the listener's quick attempts after the loss are over before the window.
        server.reset();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long away = SwitchesOver(std::chrono::seconds(window));

        // Back: from the new server's start to the event it pushes on the new connection.
        std::vector<double> reconnects;
        for (int round = 0; round < rounds; ++round) {
            const long before = arrivals.Count();
            const std::uint64_t start = NowNanoseconds();
            server = StartServer(dir.Path(), 1, serverCpus);
            while (arrivals.Count() == before) {
                if (NowNanoseconds() - start > 60ull * 1000000000u) {
                    throw std::runtime_error("the listener did not come back within a minute");
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            reconnects.push_back(static_cast<double>(arrivals.Last() - start) / 1e6);
            server.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }

        std::printf(
            "Listener idle: wake-ups of the listener thread per %d s (voluntary context "
            "switches), client CPUs [%s], server CPUs [%s]\n\n",
            window, clientCpus.empty() ? "any" : clientCpus.c_str(),
            serverCpus.empty() ? "any" : serverCpus.c_str());
        std::printf(
            "| connected, idle: wake-ups per %d s | server away: wake-ups per %d s | back after "
            "the server's start: median ms | max ms (%d rounds) |\n|---:|---:|---:|---:|\n",
            window, window, rounds);
        std::printf("| %ld | %ld | %.1f | %.1f |\n", connected, away, Median(reconnects),
                    *std::max_element(reconnects.begin(), reconnects.end()));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_listener_idle: %s\n", error.what());
        return 1;
    }
}
