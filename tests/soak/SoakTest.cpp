// Soak and load over real pipes, bounded by counts: many Execute calls on one proxy with memory
// that stays flat, and many clients at once, each reply matched to its own request.
//
// The counts come from the environment so that the normal suite runs a short version and
// scripts/test.d/75-soak.sh the full one: VELA_SOAK_EXECUTES (default 10000) calls and
// VELA_SOAK_EVENTS (default 10000) events on one proxy, VELA_SOAK_CLIENTS (default 64) clients
// doing VELA_SOAK_CLIENT_CALLS (default 1000) calls each. The figures are printed as "soak:" lines.

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

// AddressSanitizer keeps freed memory in quarantine, so the resident size grows by design there;
// its leak checker watches for what this test would otherwise catch.
// Under Wine, /proc describes the whole Wine process with its own heaps, not the client.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
#define VELA_SOAK_RSS_GROWS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELA_SOAK_RSS_GROWS 1
#endif
#endif

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

using vela_test::Proxy;

long Count(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atol(text) : fallback;
}

// A field of /proc/self/status in KiB: VmRSS (now) or VmHWM (peak).
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

// The server runs in its own process, so that the figures are the client's alone.
class SoakServer {
public:
    explicit SoakServer(const std::string& script = "echo")
        : name_(vela_test::UniquePipeName("soak")),
          process_({vela_test::ExecutableDirectory() + "/vela_fault_server", name_, script}) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    vela_test::ChildProcess process_;
};

TEST(Soak, ExecuteCallsOnOneProxyKeepMemoryFlat) {
    const long total = Count("VELA_SOAK_EXECUTES", 10000);
    const long checkpoint = total / 10;
    SoakServer server;
    ASSERT_TRUE(vela_test::WaitForPipe(server.Name()));
    Proxy proxy(server.Name());
    proxy.RegisterClient("{}");
    long peakAtCheckpoint = 0;
    long rssAtCheckpoint = 0;
    for (long n = 1; n <= total; ++n) {
        const std::string data = "{\"n\": " + std::to_string(n) + "}";
        const VelaString reply = proxy.Execute(data.c_str());
        ASSERT_EQ(data, std::string(reply.c_str(), reply.length())) << "call " << n;
        if (n == checkpoint) {
            peakAtCheckpoint = StatusKiB("VmHWM");
            rssAtCheckpoint = StatusKiB("VmRSS");
        }
    }
    proxy.DeRegisterClient("{}");
    const long peak = StatusKiB("VmHWM");
    const long rss = StatusKiB("VmRSS");
    std::printf(
        "soak: %ld Execute calls: peak RSS %ld KiB after %ld, %ld KiB after %ld "
        "(RSS %ld -> %ld KiB)\n",
        total, peakAtCheckpoint, checkpoint, peak, total, rssAtCheckpoint, rss);
#ifndef VELA_SOAK_RSS_GROWS
    // Nothing per call may stay behind: the nine tenths after the checkpoint add no more than
    // allocator noise.
    EXPECT_LT(rss - rssAtCheckpoint, 2048);
    EXPECT_LT(peak - peakAtCheckpoint, 2048);
#endif
}

// The reference server, with its exchange log (one line per call) sent to the null device.
class ReferenceServer {
public:
    ReferenceServer()
        : name_(vela_test::UniquePipeName("load")),
          process_(
              {vela_test::ExecutableDirectory() + "/vela-server", "--pipe", name_, "--no-stdin"},
              true) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    vela_test::ChildProcess process_;
};

TEST(Soak, ManyClientsAtOnceEachGetTheirOwnReplies) {
    const long clients = Count("VELA_SOAK_CLIENTS", 64);
    const long calls = Count("VELA_SOAK_CLIENT_CALLS", 1000);
    ReferenceServer server;
    ASSERT_TRUE(vela_test::WaitForPipe(server.Name()));
    std::atomic<long> matched{0};
    std::atomic<long> wrong{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (long c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            try {
                Proxy proxy(server.Name());
                proxy.RegisterClient("{}");
                for (long n = 0; n < calls; ++n) {
                    const std::string data =
                        "{\"client\": " + std::to_string(c) + ",\"n\": " + std::to_string(n) + "}";
                    const VelaString reply = proxy.Execute(data.c_str());
                    const std::string echoed = "{\"ok\": true, \"echo\": " + data + "}";
                    (echoed == reply.c_str() ? matched : wrong).fetch_add(1);
                }
                proxy.DeRegisterClient("{}");
            } catch (const std::exception&) {
                failed.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "soak: %ld clients x %ld Execute calls: %ld matched, %ld wrong, %ld clients "
        "failed, %.1f s, peak RSS %ld KiB\n",
        clients, calls, matched.load(), wrong.load(), failed.load(), seconds, StatusKiB("VmHWM"));
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(clients * calls, matched.load());
}

using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;

using vela_test::EventProxy;

// Checks that the ticks come as 1, 2, 3, ... and notes the memory figures at the checkpoint.
class TickCounter : public IEventHandler {
public:
    explicit TickCounter(long checkpoint) : checkpoint_(checkpoint) {}
    VelaString GetHandledEventType() override { return "tick"; }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        const long n = std::atol(data.c_str());
        if (n != count.load() + 1) {
            outOfOrder.store(true);
        }
        count.store(n);
        if (n == checkpoint_) {
            peakAtCheckpoint.store(StatusKiB("VmHWM"));
            rssAtCheckpoint.store(StatusKiB("VmRSS"));
        }
    }
    std::atomic<long> count{0};
    std::atomic<bool> outOfOrder{false};
    std::atomic<long> peakAtCheckpoint{0};
    std::atomic<long> rssAtCheckpoint{0};

private:
    long checkpoint_;
};

TEST(Soak, EventsOnOneProxyKeepMemoryFlat) {
    const long total = Count("VELA_SOAK_EVENTS", 10000);
    SoakServer server("register:events/" + std::to_string(total));
    ASSERT_TRUE(vela_test::WaitForPipe(server.Name()));
    TickCounter ticks(total / 10);
    EventProxy proxy(server.Name());
    proxy.RegisterEventHandler(&ticks);
    proxy.RegisterClient("{}");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vela_test::WaitFor([&] { return ticks.count.load() >= total; },
                                   std::chrono::milliseconds(600000)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKiB("VmHWM");
    const long rss = StatusKiB("VmRSS");
    std::printf(
        "soak: %ld events: peak RSS %ld KiB after %ld, %ld KiB after %ld "
        "(RSS %ld -> %ld KiB), %.1f s\n",
        total, ticks.peakAtCheckpoint.load(), total / 10, peak, total, ticks.rssAtCheckpoint.load(),
        rss, seconds);
    EXPECT_FALSE(ticks.outOfOrder.load());
    EXPECT_EQ(total, ticks.count.load());
#ifndef VELA_SOAK_RSS_GROWS
    EXPECT_LT(rss - ticks.rssAtCheckpoint.load(), 2048);
    EXPECT_LT(peak - ticks.peakAtCheckpoint.load(), 2048);
#endif
}

}  // namespace
