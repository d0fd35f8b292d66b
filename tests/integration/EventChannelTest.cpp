// The event channel over real pipes: an event-listening proxy against an in-process request
// server and event server, with handlers on the listener thread.

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/RecordingMemoryManager.h"
#include "support/TestEnvironment.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"
#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Client::Pipes::IEventClient;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
using vela_test::WaitFor;

using vela_test::Text;

using Proxy = vela_test::EventProxy;

// Keeps the data of every event it gets; safe to read from the test thread.
class Recorder : public IEventHandler {
public:
    explicit Recorder(std::string type) : type_(std::move(type)) {}
    VelaString GetHandledEventType() override { return VelaString(type_.c_str()); }
    // Runs on the listener thread, so the append takes the same lock as the readers on the test
    // thread. The type is compared as well, which makes an event sent to the wrong handler fail
    // the test.
    void HandleEvent(const VelaString& type, const VelaString& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(type_, Text(type));
        data_.push_back(Text(data));
    }
    // Returns a copy made under the lock, so the caller can compare it while further events are
    // still being appended.
    std::vector<std::string> Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    // Waits for at least `count` events, since several may arrive between two looks. Count() takes
    // the lock anew at each look, so the wait does not hold up HandleEvent.
    bool WaitForCount(std::size_t count) {
        return WaitFor([&] { return Count() >= count; });
    }

private:
    std::string type_;
    // Guards data_ alone: type_ does not change after construction and is read without it.
    std::mutex mutex_;
    std::vector<std::string> data_;
};

// A request server and an event server under one fresh name.
struct Servers {
    explicit Servers(const std::string& prefix)
        : pipe(vela_test::UniquePipeName(prefix)),
          requests(pipe),
          events(std::make_unique<vela_test::TestEventServer>(pipe + "Event")) {}
    // The old server is destroyed first because both use the same pipe name; assigning directly
    // would construct the new one while the old one still held it.
    void RestartEvents() {
        events.reset();
        events = std::make_unique<vela_test::TestEventServer>(pipe + "Event");
    }

    // Must stay the first member: members are initialized in the order of their declaration, and
    // both servers are built from this name.
    std::string pipe;
    vela_test::TestServer requests;
    // Held by pointer so that a test can take the event server away and bring it back while
    // `requests` goes on serving.
    std::unique_ptr<vela_test::TestEventServer> events;
};

TEST(EventChannel, HandlersRegisteredBeforeRegistrationGetTheFirstEvent) {
    Servers servers("first");
    Proxy proxy(servers.pipe);
    Recorder saved("Saved");
    Recorder other("Other");
    proxy.RegisterEventHandler(&saved);
    proxy.RegisterEventHandler(&other);
    EXPECT_FALSE(Text(proxy.RegisterClient("{}")).empty());
    // The push below expects to reach exactly one listener, so the connection has to be there
    // first.
    ASSERT_TRUE(servers.events->WaitForListeners(1));

    EXPECT_EQ(1, servers.events->Push("Saved", R"({"n": 1})"));
    servers.events->Push("Saved", R"({"n": 2})");
    ASSERT_TRUE(saved.WaitForCount(2));
    EXPECT_EQ((std::vector<std::string>{R"({"n": 1})", R"({"n": 2})"}), saved.Data());
    // Looked at only after both "Saved" events have arrived, so that zero does not merely mean
    // that nothing has been delivered yet.
    EXPECT_EQ(0u, other.Count());
}

TEST(EventChannel, EventsStillArriveAfterDeRegistrationAndAcrossServerRestarts) {
    Servers servers("restart");
    Proxy proxy(servers.pipe);
    Recorder recorder("E");
    proxy.RegisterEventHandler(&recorder);
    proxy.RegisterClient("{}");
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    proxy.DeRegisterClient("{}");
    servers.events->Push("E", "after deregistration");
    ASSERT_TRUE(recorder.WaitForCount(1));

    // The server drops the connection but keeps serving.
    servers.events->DropListeners();
    // Nothing is called on the proxy between the drop and this wait: the listener has to connect
    // again by itself.
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    servers.events->Push("E", "after drop");
    ASSERT_TRUE(recorder.WaitForCount(2));

    // The server goes away for a while and comes back.
    servers.events.reset();
    // Leaves a stretch in which nobody serves the event pipe, so the listener has to outlast the
    // absence and not just a dropped connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    servers.RestartEvents();
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    servers.events->Push("E", "after restart");
    ASSERT_TRUE(recorder.WaitForCount(3));

    // A registration after the deregistration keeps the one listener.
    proxy.RegisterClient("{}");
    servers.events->Push("E", "after registering again");
    ASSERT_TRUE(recorder.WaitForCount(4));
    // A second listener would show here as a count of 2, and in the exact list below as an event
    // recorded twice.
    EXPECT_EQ(1, servers.events->Listeners());
    EXPECT_EQ((std::vector<std::string>{"after deregistration", "after drop", "after restart",
                                        "after registering again"}),
              recorder.Data());
}

TEST(EventChannel, MalformedMessagesAreDroppedAndLaterOnesArrive) {
    Servers servers("malformed");
    Proxy proxy(servers.pipe);
    Recorder recorder("ok");
    // JSON must escape the quotes and the newline inside a string, so this type matches only if
    // the client undoes the escapes before it looks for a handler.
    Recorder escaped("a \"quoted\"\ntype");
    proxy.RegisterEventHandler(&recorder);
    proxy.RegisterEventHandler(&escaped);
    proxy.RegisterClient("{}");
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    // In order: an empty message, text that is not JSON, an object without data, text after the
    // object's end, and a wrong key in place of "event". The last three name the type "ok", so one
    // that slipped through would turn up in `recorder`.
    for (const std::string& bad :
         {std::string(), std::string("not json"), std::string(R"({"event": "ok"})"),
          std::string(R"({"event": "ok","data": 1} trailing)"),
          std::string(R"({"method": "ok","data": 1})")}) {
        servers.events->PushRaw(bad);
    }
    servers.events->Push("a \"quoted\"\ntype", "1");
    // Valid JSON with spaces around its tokens. It is pushed last, so its arrival also shows that
    // the bad messages before it did not end the listening. The handler gets the data as JSON
    // text, "[2]".
    servers.events->PushRaw("{ \"event\" : \"ok\" , \"data\" : [2] }");
    ASSERT_TRUE(recorder.WaitForCount(1));
    ASSERT_TRUE(escaped.WaitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"[2]"}, recorder.Data());
    EXPECT_EQ(std::vector<std::string>{"1"}, escaped.Data());
}

// Blocks in HandleEvent until released; notes whether it ever ran after the proxy was gone.
class Blocker : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "slow"; }
    void HandleEvent(const VelaString&, const VelaString&) override {
        if (proxyGone) {
            ranAfterDestruction = true;
        }
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread see `entered` and set `released`.
        // Once `released` is true, a further call passes straight through.
        changed.wait(lock, [&] { return released; });
        returned = true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // `entered` and `released` are read and written under the mutex; the flags below are atomic
    // because other threads use them without it.
    bool entered = false;
    bool released = false;
    std::atomic<bool> returned{false};
    std::atomic<bool> proxyGone{false};
    std::atomic<bool> ranAfterDestruction{false};
};

TEST(EventChannel, ALargeEventsMemoryGoesOnceItIsDelivered) {
    // Installed first and gone last, so that every block it sees is its own.
    vela_test::RecordingMemoryManager memory;
    Servers servers("large");
    Proxy proxy(servers.pipe);
    Recorder sizes("Big");
    proxy.RegisterEventHandler(&sizes);
    EXPECT_FALSE(Text(proxy.RegisterClient("{}")).empty());
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    // Taken once the listener is connected, so that what registration and the connection hold is
    // part of the baseline.
    const std::size_t before = memory.LiveBytes();
    // 8u << 20 is 8,388,608 bytes. The limit below allows an eighth of that, 1,048,576 bytes,
    // above the baseline. The Recorder still has its own copy of the text then, so the limit can
    // hold only if LiveBytes() leaves std::string memory out.
    constexpr std::size_t kLarge = 8u << 20;
    servers.events->Push("Big", "\"" + std::string(kLarge, 'x') + "\"");
    ASSERT_TRUE(sizes.WaitForCount(1));
    // What the listener keeps between events is bounded, not the size of the largest one.
    EXPECT_TRUE(vela_test::WaitFor([&] { return memory.LiveBytes() < before + kLarge / 8; }))
        << memory.LiveBytes() - before << " bytes still held";
    // Shows that the listener still receives after letting go of the large block. The expected
    // text keeps its quotes, as data is handed over as JSON and not decoded.
    servers.events->Push("Big", "\"small\"");
    ASSERT_TRUE(sizes.WaitForCount(2));
    EXPECT_EQ("\"small\"", sizes.Data().back());
}

TEST(EventChannel, DestructionWaitsForTheRunningHandler) {
    Servers servers("busy");
    Blocker blocker;
    auto proxy = std::make_unique<Proxy>(servers.pipe);
    proxy->RegisterEventHandler(&blocker);
    proxy->RegisterClient("{}");
    ASSERT_TRUE(servers.events->WaitForListeners(1));
    servers.events->Push("slow", "1");
    {
        std::unique_lock<std::mutex> lock(blocker.mutex);
        // The predicate covers a handler that entered before this thread began to wait, whose
        // notification would otherwise be missed.
        ASSERT_TRUE(blocker.changed.wait_for(lock, vela_test::Scaled(std::chrono::seconds(5)),
                                             [&] { return blocker.entered; }));
    }
    std::atomic<bool> destroyed{false};
    // The proxy is destroyed on a thread of its own because reset() blocks until the handler
    // returns, and this thread has to stay free to release the handler.
    std::thread destroyer([&] {
        proxy.reset();
        EXPECT_TRUE(blocker.returned);
        // Set only after reset() has returned, so that any HandleEvent that starts from here on
        // records itself in ranAfterDestruction.
        blocker.proxyGone = true;
        destroyed = true;
    });
    // The destructor is held up by the handler for as long as it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed);
    {
        std::lock_guard<std::mutex> lock(blocker.mutex);
        blocker.released = true;
        blocker.changed.notify_all();
    }
    destroyer.join();
    // Push gives the number of listeners reached: 0 shows that the destroyed proxy left no
    // connection behind.
    EXPECT_EQ(0, servers.events->Push("slow", "2"));
    EXPECT_FALSE(blocker.ranAfterDestruction);
}

// Makes requests on its own proxy from inside the handler: the first is never answered.
class Requester : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "go"; }
    void HandleEvent(const VelaString&, const VelaString&) override {
        for (const char* data : {"hold", "after", "again"}) {
            try {
                proxy->Execute(data);
                // An unexpected success is recorded too, so it shows up as a difference in the
                // compared list instead of being lost.
                outcomes.push_back("a reply");
            } catch (const std::runtime_error& error) {
                outcomes.push_back(error.what());
            }
        }
        done = true;
    }
    // A plain pointer, set before the handler is registered. The handler still uses it during
    // destruction, when the test's unique_ptr has already been cleared by reset().
    BaseApplicationProxyWithEventListener* proxy = nullptr;
    // Has no lock: the handler fills it on the listener thread, and the test reads it only after
    // the proxy's destruction has waited for that handler.
    std::vector<std::string> outcomes;
    std::atomic<bool> done{false};
};

// Destroying the proxy while a handler waits in a request on it: that request and every later
// one the handler makes fail at once, the connection they use is still there, and the server
// sees the request pipe close without a message.
TEST(EventChannel, DestructionWhileAHandlerIsInARequest) {
    const std::string pipe = vela_test::UniquePipeName("inrequest");
    vela_test::HeldServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    Requester requester;
    auto proxy = std::make_unique<Proxy>(pipe);
    requester.proxy = proxy.get();
    proxy->RegisterEventHandler(&requester);
    ASSERT_FALSE(proxy->RegisterClient("{}").empty());
    ASSERT_TRUE(events.WaitForListeners(1));
    events.Push("go", "1");
    // Makes sure that "hold" has reached the server, so that the destruction meets a handler
    // blocked in Execute() and not one about to call it.
    ASSERT_TRUE(requests.WaitForHeldRequests(1));
    // Can run on the test thread, unlike the destruction in the Blocker test: nobody else has to
    // release the handler, as the destruction itself must end its request.
    proxy.reset();
    EXPECT_TRUE(requester.done);
    const std::string failed = "Failed to communicate with the server.";
    EXPECT_EQ((std::vector<std::string>{failed, failed, failed}), requester.outcomes);
    // "hold" is the last thing the server saw: "after" and "again" failed without being sent, and
    // no deregistration followed.
    EXPECT_EQ("Execute hold", requests.Requests().back());
}

// Counts events and checks that their sequence numbers only grow; flags a call after its proxy
// was destroyed.
class Sequence : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "tick"; }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        if (proxyGone) {
            ranAfterDestruction = true;
        }
        const long value = std::stol(data.c_str());
        // With `last` starting at -1, the first value 0 passes. A repeated or smaller number sets
        // the flag, while a gap is allowed, because a proxy that connects midway does not start at
        // 0.
        if (value <= last) {
            outOfOrder = true;
        }
        last = value;
        // Raised last, so a test that sees the new count also sees the order check of that event.
        ++count;
    }
    long last = -1;
    std::atomic<long> count{0};
    std::atomic<bool> outOfOrder{false};
    std::atomic<bool> proxyGone{false};
    std::atomic<bool> ranAfterDestruction{false};
};

// Handles the same type as Sequence, so that its registrations come and go amid the very events
// that Sequence counts.
class Churner : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "tick"; }
    void HandleEvent(const VelaString&, const VelaString&) override { ++calls; }
    std::atomic<long> calls{0};
};

TEST(EventChannelStress, RegistrationsRaceThousandsOfEvents) {
    // Fewer events in a slow environment (Wine), where each costs about a millisecond.
    const long kEvents = vela_test::TimeScale() > 1 ? 2000 : 20000;
    constexpr int kThreads = 4;
    Servers servers("stress");
    Proxy proxy(servers.pipe);
    Sequence sequence;
    proxy.RegisterEventHandler(&sequence);
    proxy.RegisterClient("{}");
    ASSERT_TRUE(servers.events->WaitForListeners(1));

    std::atomic<bool> churning{true};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Churner>> churners;
    for (int t = 0; t < kThreads; ++t) {
        churners.push_back(std::make_unique<Churner>());
        threads.emplace_back([&, churner = churners.back().get()] {
            while (churning) {
                proxy.RegisterEventHandler(churner);
                proxy.RegisterEventHandler(churner);
                proxy.DeRegisterEventHandler(churner);
            }
        });
    }
    std::thread pusher([&] {
        for (long i = 0; i < kEvents; ++i) {
            servers.events->Push("tick", std::to_string(i));
        }
    });
    // The churn races the events for at most three seconds: where a lock is won back nearly
    // always by the thread that released it (Wine), four churners let only a few dozen events
    // a second through, and the rest would take minutes. What is left is delivered after.
    WaitFor([&] { return sequence.count == kEvents; }, std::chrono::milliseconds(3000));
    churning = false;
    for (std::thread& thread : threads) {
        thread.join();
    }
    pusher.join();
    EXPECT_TRUE(
        WaitFor([&] { return sequence.count == kEvents; }, std::chrono::milliseconds(60000)));
    EXPECT_FALSE(sequence.outOfOrder);
    // Deregistered on every thread: no churner is called any more.
    std::vector<long> calls;
    for (const auto& churner : churners) {
        calls.push_back(churner->calls);
    }
    servers.events->Push("tick", std::to_string(kEvents));
    EXPECT_TRUE(WaitFor([&] { return sequence.count == kEvents + 1; }));
    for (std::size_t i = 0; i < churners.size(); ++i) {
        EXPECT_EQ(calls[i], churners[i]->calls);
    }
}

TEST(EventChannelStress, ProxiesComeAndGoWhileEventsFlow) {
    constexpr int kRounds = 40;
    Servers servers("churn");
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        for (long i = 0; pushing; ++i) {
            servers.events->Push("tick", std::to_string(i));
            // Without a listener, pushing only burns time, so the thread gives way to the one that
            // is setting up the next proxy.
            if (servers.events->Listeners() == 0) {
                std::this_thread::yield();
            }
        }
    });
    long delivered = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Declared outside the proxy's scope, so that it outlives the proxy and can record a call
        // that comes too late.
        Sequence sequence;
        {
            Proxy proxy(servers.pipe);
            proxy.RegisterEventHandler(&sequence);
            proxy.RegisterClient("{}");
            // The 40 rounds mix three endings: the 20 even ones wait for an event first, rounds 1,
            // 5, 9 and so on deregister explicitly, and rounds 3, 7, 11 and so on destroy the
            // proxy straight after registering.
            if (round % 2 == 0) {
                // The result is not checked: a round without events is no failure, as long as the
                // total at the end is above zero.
                WaitFor([&] { return sequence.count > 0; });
            }
            if (round % 4 == 1) {
                proxy.DeRegisterClient("{}");
            }
        }
        sequence.proxyGone = true;
        delivered += sequence.count;
        EXPECT_FALSE(sequence.outOfOrder) << "round " << round;
        // The listener is joined: a call now would come from a thread that should be gone.
        EXPECT_FALSE(sequence.ranAfterDestruction) << "round " << round;
    }
    pushing = false;
    pusher.join();
    EXPECT_GT(delivered, 0);
}

// Counts events; the listener's own client in the timing test.
class CountingClient : public IEventClient {
public:
    void OnEventReceived(const VelaString&, const VelaString&) override { ++events; }
    std::atomic<long> events{0};
};

// Prints how long Cancel() and Join() take on a listener blocked in a read and on one waiting
// between attempts to connect; asserts no timing.
TEST(EventListenerTiming, CancelAndJoinOfABlockedListener) {
    constexpr int kRuns = 20;
    const std::string pipe = vela_test::UniquePipeName("cancel");
    vela_test::TestEventServer server(pipe);
    auto measure = [&](bool connected) {
        std::vector<double> micros;
        for (int run = 0; run < kRuns; ++run) {
            CountingClient client;
            // Declared after `client`, so it is destroyed first and the client it reports to is
            // still there.
            EventListener listener(VelaString(connected ? pipe.c_str() : "cancel-nobody"), &client);
            listener.Start();
            if (connected) {
                // One event delivered: the listener is now blocked reading the next.
                EXPECT_TRUE(WaitFor([&] {
                    // Pushes again at every look, because an event sent before the listener has
                    // connected does not reach it.
                    server.Push("e", "1");
                    return client.events > 0;
                }));
            } else {
                // Gives the listener time to fail its first attempt and settle into the pause
                // before the next.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const auto start = std::chrono::steady_clock::now();
            // Has to come before Join(), which waits for the listener's thread to end; the time
            // measured covers both calls.
            listener.Cancel();
            listener.Join();
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        // Sorting puts the maximum at the back and the median at index 10 of 0 to 19, the upper of
        // the two middle values.
        std::sort(micros.begin(), micros.end());
        std::printf("Cancel()+Join() on a listener %s: median %.1f us, max %.1f us (%d runs)\n",
                    connected ? "blocked in read" : "waiting to reconnect", micros[kRuns / 2],
                    micros.back(), kRuns);
    };
    measure(true);
    measure(false);
}

}  // namespace
