// Races on the event channel, meant to run under ThreadSanitizer as well: deregistration against
// a flood of events, handlers that change the table from inside a dispatch, and Cancel()/Join()
// of a listener that is connecting or reconnecting.

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnvironment.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Client::Pipes::IEventClient;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
using vela_test::WaitFor;

using Proxy = vela_test::EventProxy;

struct Servers {
    explicit Servers(const std::string& prefix)
        : pipe(vela_test::UniquePipeName(prefix)), requests(pipe), events(pipe + "Event") {}
    std::string pipe;
    vela_test::TestServer requests;
    vela_test::TestEventServer events;
};

// Counts its calls and notes any call made while its owner holds it deregistered.
class Watched : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "tick"; }
    void HandleEvent(const VelaString&, const VelaString&) override {
        if (deregistered.load()) {
            calledWhileDeregistered.store(true);
        }
        calls.fetch_add(1);
    }
    std::atomic<bool> deregistered{true};
    std::atomic<bool> calledWhileDeregistered{false};
    std::atomic<long> calls{0};
};

TEST(EventRaces, DeregisteredHandlerIsNeverCalledAgain) {
    constexpr int kThreads = 4;
    constexpr int kCycles = 2000;
    Servers servers("dereg");
    Proxy proxy(servers.pipe);
    Watched always;
    always.deregistered = false;
    proxy.RegisterEventHandler(&always);
    proxy.RegisterClient("{}");
    ASSERT_TRUE(servers.events.WaitForListeners(1));

    std::atomic<bool> pushing{true};
    std::atomic<long> pushed{0};
    std::thread pusher([&] {
        while (pushing.load()) {
            servers.events.Push("tick", std::to_string(pushed.fetch_add(1)));
        }
    });
    std::vector<std::unique_ptr<Watched>> handlers;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        handlers.push_back(std::make_unique<Watched>());
        threads.emplace_back([&proxy, handler = handlers.back().get()] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                handler->deregistered = false;
                proxy.RegisterEventHandler(handler);
                std::this_thread::yield();
                proxy.DeRegisterEventHandler(handler);
                // From here on no dispatch may reach it.
                handler->deregistered = true;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    pushing = false;
    pusher.join();
    EXPECT_TRUE(WaitFor([&] { return always.calls.load() == pushed.load(); },
                        std::chrono::milliseconds(30000)));
    long reached = 0;
    for (const auto& handler : handlers) {
        EXPECT_FALSE(handler->calledWhileDeregistered.load());
        reached += handler->calls.load();
    }
    std::printf("%ld events; churned handlers called %ld times\n", pushed.load(), reached);
}

// Handlers that change the table from inside a dispatch, on the listener thread.
class Editor : public IEventHandler {
public:
    Editor(std::string name, std::vector<std::string>& trace, std::mutex& mutex)
        : name_(std::move(name)), trace_(trace), mutex_(mutex) {}
    VelaString GetHandledEventType() override { return "t"; }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            trace_.push_back(std::string(data.c_str()) + ":" + name_);
        }
        if (onCall) {
            onCall();
            onCall = nullptr;
        }
    }
    std::function<void()> onCall;

private:
    std::string name_;
    std::vector<std::string>& trace_;
    std::mutex& mutex_;
};

TEST(EventRaces, HandlerThatDeregistersItselfAndOthersDuringDispatch) {
    Servers servers("edit");
    Proxy proxy(servers.pipe);
    std::mutex mutex;
    std::vector<std::string> trace;
    Editor a("a", trace, mutex), b("b", trace, mutex), c("c", trace, mutex), d("d", trace, mutex);
    a.onCall = [&] {
        proxy.DeRegisterEventHandler(&a);
        proxy.DeRegisterEventHandler(&c);
        proxy.RegisterEventHandler(&d);
    };
    b.onCall = [&] { proxy.DeRegisterEventHandler(&b); };
    for (Editor* handler : {&a, &b, &c}) {
        proxy.RegisterEventHandler(handler);
    }
    proxy.RegisterClient("{}");
    ASSERT_TRUE(servers.events.WaitForListeners(1));
    for (const char* n : {"1", "2", "3"}) {
        servers.events.Push("t", n);
    }
    auto size = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return trace.size();
    };
    ASSERT_TRUE(WaitFor([&] { return size() >= 4; }));
    std::this_thread::sleep_for(vela_test::Scaled(std::chrono::milliseconds(50)));
    // Each event goes over the list as it stood when the event arrived, less the handlers
    // deregistered during it: c is not called once a has removed it.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ((std::vector<std::string>{"1:a", "1:b", "2:d", "3:d"}), trace);
}

// Notes every event and any event that arrives after Join() has returned.
class LateCheck : public IEventClient {
public:
    void OnEventReceived(const VelaString&, const VelaString&) override {
        if (joined.load()) {
            late.store(true);
        }
        events.fetch_add(1);
    }
    std::atomic<bool> joined{false};
    std::atomic<bool> late{false};
    std::atomic<long> events{0};
};

TEST(EventRaces, CancelAndJoinRaceConnectAndReconnect) {
    constexpr int kRounds = 300;
    const std::string pipe = vela_test::UniquePipeName("cancel");
    vela_test::TestEventServer server(pipe);
    // The server pushes and drops its listeners all the time, so that a listener is found
    // reading, connecting or waiting to reconnect, whenever it is cancelled.
    std::atomic<bool> running{true};
    std::thread churn([&] {
        for (long i = 0; running.load(); ++i) {
            server.Push("e", std::to_string(i));
            if (i % 7 == 0) {
                server.DropListeners();
            }
        }
    });
    std::mt19937 random(12345);
    long delivered = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        LateCheck client;
        EventListener listener(VelaString(pipe.c_str()), &client);
        listener.Start();
        // Mostly a few microseconds, sometimes long enough to be reading when cancelled.
        const auto wait = round % 10 == 9 ? vela_test::Scaled(std::chrono::milliseconds(50))
                                          : std::chrono::microseconds(random() % 3000);
        std::this_thread::sleep_for(wait);
        listener.Cancel();
        listener.Join();
        client.joined = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_FALSE(client.late.load()) << "round " << round;
        delivered += client.events.load();
    }
    running = false;
    churn.join();
    // Every Join() ended promptly: no round waited out a retry interval or a read.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              vela_test::Scaled(std::chrono::seconds(20)));
    EXPECT_GT(delivered, 0);
}

TEST(EventRaces, ProxyDestroyedWhileItsListenerConnects) {
    // Destroyed at once after registration: the listener is still connecting for the first
    // time, or has just connected and is being fed.
    Servers servers("connect");
    std::atomic<bool> running{true};
    std::thread pusher([&] {
        for (long i = 0; running.load(); ++i) {
            servers.events.Push("tick", std::to_string(i));
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 100; ++round) {
        Watched handler;
        handler.deregistered = false;
        {
            Proxy proxy(servers.pipe);
            proxy.RegisterEventHandler(&handler);
            proxy.RegisterClient("{}");
        }
        handler.deregistered = true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_FALSE(handler.calledWhileDeregistered.load()) << "round " << round;
    }
    running = false;
    pusher.join();
}

}  // namespace
