// The event-listening proxy against the fake platform: when a listener is created and started,
// what each request operation passes on, and the order of destruction.

#include <VelaCore/Core/MemoryManager.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/RecordingMemoryManager.h"
#include "support/Text.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::MemoryManager;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;

// Only has to be non-null: the "no server" case below shows that a null handle means that the pipe
// could not be opened.
void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x1234});

using vela_test::Text;

class Proxy : public BaseApplicationProxyWithEventListener {
public:
    explicit Proxy(const char* pipe) : BaseApplicationProxyWithEventListener(pipe) {}
};

// Answers to type "E" and counts its calls. A plain int is enough because the tests deliver events
// from their own thread.
class Counter : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "E"; }
    void HandleEvent(const VelaString&, const VelaString&) override { ++calls; }
    int calls = 0;
};

class EventListeningProxyTest : public ::testing::Test {
protected:
    // Runs before each test, and is called again by tests that go through several cases, so that a
    // script set by one case does not reach the next.
    void SetUp() override {
        fake_.Reset();
        fake_.onOpen = [](const std::string&) { return kHandle; };
        // The reply must not be empty, since an empty one makes RegisterClient return without
        // creating a listener.
        fake_.onRead = [](void*) { return VelaString("{\"client\": 1}"); };
    }

    template <class Call>
    void ExpectError(Call call, const std::string& message) {
        // Compares the whole message, not just the type. An exception that is not a runtime_error
        // passes through and fails the test in the framework.
        try {
            call();
            ADD_FAILURE() << "no exception, expected \"" << message << "\"";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(message, error.what());
        }
    }

    // The pipe-closing and listener calls of the log, in order, without their arguments.
    std::vector<std::string> Lifecycle() {
        std::vector<std::string> kept;
        for (const std::string& line : fake_.log) {
            // The lengths 9 and 8 are those of "ClosePipe" and "Thread::", which makes these
            // prefix checks. An entry is then cut at its first space; without a space, find
            // returns npos and substr keeps the whole entry.
            if (line.compare(0, 9, "ClosePipe") == 0 || line.compare(0, 8, "Thread::") == 0 ||
                line == "~EventListener") {
                kept.push_back(line.substr(0, line.find(' ')));
            }
        }
        return kept;
    }

    // The platform is one object shared by the tests, so its log, records and scripts carry over
    // unless they are reset.
    fake::Platform& fake_ = fake::Get();
};

TEST_F(EventListeningProxyTest, ConstructingAndDestroyingOpensAndStartsNothing) {
    { Proxy proxy("P"); }
    EXPECT_TRUE(fake_.Calls("OpenPipe").empty());
    EXPECT_TRUE(fake_.listeners.empty());
    EXPECT_EQ(1u, fake_.closed.size());  // The connection's destructor ran once.
}

TEST_F(EventListeningProxyTest, NonEmptyReplyStartsOneListenerOnTheEventPipe) {
    // The listener's pipe name is the proxy's name with "Event" added, so even an empty name gives
    // a usable one.
    struct Case {
        const char* pipe;
        const char* eventPipe;
    } cases[] = {{"ServerPipe", "ServerPipeEvent"}, {"", "Event"}};
    for (const Case& c : cases) {
        // Records stay after their listener is deleted, and SetUp ran only once for both cases.
        // Without this the second case would find two.
        fake_.listeners.clear();
        Proxy proxy(c.pipe);
        Counter counter;
        proxy.RegisterEventHandler(&counter);
        EXPECT_EQ("{\"client\": 1}", Text(proxy.RegisterClient("{}")));
        ASSERT_EQ(1u, fake_.listeners.size()) << c.pipe;
        const fake::ListenerRecord& listener = fake_.listeners[0];
        EXPECT_EQ(c.eventPipe, listener.pipeName);
        EXPECT_EQ(1, listener.starts);
        EXPECT_EQ(0, listener.cancels);
        // The client the listener calls is the proxy's own dispatch.
        ASSERT_NE(nullptr, listener.client);
        listener.client->OnEventReceived("E", "{}");
        EXPECT_EQ(1, counter.calls);
    }
}

TEST_F(EventListeningProxyTest, NoListenerWithoutASuccessfulRegistration) {
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* error;  // Null: RegisterClient returns the empty reply.
    } cases[] = {
        {"empty reply", [&] { fake_.onRead = [](void*) { return VelaString(); }; }, nullptr},
        {"registration not sent",
         [&] { fake_.onSend = [](void*, const std::string&) { return false; }; },
         "Failed to communicate with the server."},
        {"registration reply lost",
         [&] { fake_.onRead = [](void*) -> VelaString { throw std::runtime_error("cut"); }; },
         "Failed to communicate with the server."},
        {"no server", [&] { fake_.onOpen = [](const std::string&) -> void* { return nullptr; }; },
         "Running instance of the server not found."},
    };
    for (const Case& c : cases) {
        // Puts back the working platform first, so each case differs from a successful
        // registration only in what its own script breaks.
        SetUp();
        c.script();
        {
            Proxy proxy("P");
            if (c.error == nullptr) {
                EXPECT_EQ("", Text(proxy.RegisterClient("{}"))) << c.name;
            } else {
                ExpectError([&] { proxy.RegisterClient("{}"); }, c.error);
            }
            EXPECT_TRUE(fake_.listeners.empty()) << c.name;
        }
        // Checked after the proxy is gone, so it also shows that destruction does not try to
        // cancel or join a listener that was never made.
        EXPECT_TRUE(fake_.Calls("Thread::").empty()) << c.name;
    }
}

TEST_F(EventListeningProxyTest, RequestOperationsFollowTheConnection) {
    Proxy proxy("P");
    // Without an open pipe Execute throws, while DeRegisterClient returns quietly.
    ExpectError([&] { proxy.Execute("x"); }, "BaseProxy: Pipe is not initialized");
    proxy.DeRegisterClient("never registered");  // Reports nothing, sends nothing.
    EXPECT_TRUE(fake_.sent.empty());

    proxy.RegisterClient("r");
    fake_.onRead = [](void*) { return VelaString("reply"); };
    // The length 7 takes in the zero byte and "def", yet the request sent holds only "abc": the
    // data ends at the first zero byte. It is also inserted as it stands, without quotes or
    // escaping.
    EXPECT_EQ("reply", Text(proxy.Execute(VelaString("abc\0def", 7))));
    EXPECT_EQ(R"({"method": "Execute","data": abc})", fake_.sent.back());
    // A refused second registration leaves the open connection alone: the next Execute fails on
    // sending, not with "Pipe is not initialized".
    ExpectError([&] { proxy.RegisterClient("again"); }, "BaseProxy: Pipe is already initialized");
    fake_.onSend = [](void*, const std::string&) { return false; };
    ExpectError([&] { proxy.Execute("x"); }, "Failed to communicate with the server.");
    // Neither the refused registration nor the failed request created another listener or started
    // the first one again.
    EXPECT_EQ(1u, fake_.listeners.size());
    EXPECT_EQ(1, fake_.listeners[0].starts);
}

// The listener goes first, the connection after it, so that a handler still in a request never
// meets a deleted connection; the pipe still closes without a message.
TEST_F(EventListeningProxyTest, DestructionStopsTheListenerThenClosesThePipe) {
    {
        Proxy proxy("P");
        proxy.RegisterClient("r");
        // Drops the entries of the registration, so that the log compared below holds only what
        // destruction did.
        fake_.log.clear();
    }
    EXPECT_EQ(
        (std::vector<std::string>{"Thread::Cancel", "Thread::Join", "~EventListener", "ClosePipe"}),
        Lifecycle());
    ASSERT_EQ(1u, fake_.listeners.size());
    // The record can still be read here because it belongs to the fake platform and not to the
    // proxy.
    EXPECT_TRUE(fake_.listeners[0].deleted);
    EXPECT_EQ(1u, fake_.sent.size());  // Only the registration: destruction sends nothing.
}

TEST_F(EventListeningProxyTest, ListenerOutlivesDeRegistrationAndIsKeptOnReRegistration) {
    // Declared outside the block so that it outlives the proxy, which holds a plain pointer to it.
    Counter counter;
    {
        Proxy proxy("P");
        proxy.RegisterEventHandler(&counter);
        proxy.RegisterClient("r");
        // Ends the connection but not the listener: no cancel follows, and an event delivered
        // afterwards still reaches the handler.
        proxy.DeRegisterClient("d");
        EXPECT_TRUE(fake_.Calls("Thread::Cancel").empty());
        fake_.listeners[0].client->OnEventReceived("E", "after deregistration");
        EXPECT_EQ(1, counter.calls);

        // Allowed because the client was deregistered before; without that, a second registration
        // throws. The listener already there is used again, so its count of starts stays at 1.
        proxy.RegisterClient("again");
        ASSERT_EQ(1u, fake_.listeners.size());
        EXPECT_EQ(1, fake_.listeners[0].starts);
        fake_.log.clear();
    }
    // Two registrations still lead to one listener being stopped once. The pipe closed here is
    // that of the second connection.
    EXPECT_EQ(
        (std::vector<std::string>{"Thread::Cancel", "Thread::Join", "~EventListener", "ClosePipe"}),
        Lifecycle());
    EXPECT_TRUE(fake_.listeners[0].deleted);
}

TEST_F(EventListeningProxyTest, ListenerThatCannotBeCreatedOrStarted) {
    // Creation fails: the reply still comes back, and there is nothing to stop later.
    fake_.onListenerCreate = [] { throw std::bad_alloc(); };
    {
        Proxy proxy("P");
        // The bad_alloc does not reach the caller: the server has already answered, and that reply
        // is returned although no events will arrive.
        EXPECT_EQ("{\"client\": 1}", Text(proxy.RegisterClient("r")));
        EXPECT_TRUE(fake_.listeners.empty());
    }
    EXPECT_TRUE(fake_.Calls("Thread::").empty());

    // Start fails: the listener stays in its slot and is stopped and deleted like a running one.
    SetUp();
    fake_.onListenerStart = [] { throw std::runtime_error("no thread"); };
    {
        Proxy proxy("P");
        EXPECT_EQ("{\"client\": 1}", Text(proxy.RegisterClient("r")));
        fake_.log.clear();
    }
    // Cancel and Join are called even though Start threw, so both have to cope with a listener
    // that has no running thread.
    EXPECT_EQ(
        (std::vector<std::string>{"Thread::Cancel", "Thread::Join", "~EventListener", "ClosePipe"}),
        Lifecycle());
}

TEST_F(EventListeningProxyTest, ProxyWhoseStateCouldNotBeCreated) {
    vela_test::RecordingMemoryManager manager;
    // Refuse each allocation of the construction in turn, until construction needs no more.
    bool constructed = false;
    int failures = 0;
    // Each round lets one more allocation through than the round before. The limit of 50 keeps the
    // loop finite if construction never succeeds.
    for (int refuse = 0; !constructed && refuse < 50; ++refuse) {
        SetUp();
        // Refuses the allocation number `refuse` (counting from 0) of the construction.
        const int before = manager.Allocations();
        // Allocation numbers go on from earlier rounds. With `before` at 10 and `refuse` at 2,
        // number 13 is refused, since 13 - 10 - 1 is 2: the third allocation of this construction.
        manager.FailWhen([before, refuse](int number, std::size_t, const char*) {
            return number - before - 1 == refuse;
        });
        Proxy proxy("P");
        // Lifted before the proxy is used, so that the errors below come from its missing state
        // and not from further refused allocations.
        manager.FailWhen(nullptr);
        // A construction that needs five allocations reaches the refused one while `refuse` is 0
        // to 4; at 5 it has made only five, and 5 <= 5 ends the loop. This needs the manager to
        // count refused attempts too, or round 0 would already pass as constructed.
        constructed = manager.Allocations() - before <= refuse;
        if (constructed) {
            break;
        }
        ++failures;
        Counter counter;
        ExpectError([&] { proxy.Execute("x"); }, "BaseProxy: Pipe is not initialized");
        // A whole proxy would open the pipe here. One without its state reports the same error as
        // Execute, while the three calls after it do nothing and must not throw.
        ExpectError([&] { proxy.RegisterClient("r"); }, "BaseProxy: Pipe is not initialized");
        proxy.DeRegisterClient("d");
        proxy.RegisterEventHandler(&counter);
        proxy.DeRegisterEventHandler(&counter);
        EXPECT_TRUE(fake_.Calls("OpenPipe").empty()) << "refused allocation " << refuse;
        EXPECT_TRUE(fake_.listeners.empty());
    }
    // Fails if the rounds ran out first, in which case some allocation failures would not have
    // been tried.
    EXPECT_TRUE(constructed);
    EXPECT_GE(failures, 3);  // The object itself, its name, its connection.
}

}  // namespace
