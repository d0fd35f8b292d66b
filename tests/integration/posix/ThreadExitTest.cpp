// Threads that leave the SDK the C library's way: pthread_cancel of a thread blocked in a request
// or in the pause between attempts, pthread_exit in an event handler; and a forked child that
// cancels its copy of a listener or destroys its copy of a proxy. Each must end the thread as the C
// library promises, without aborting the process or touching the parent's connection.

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/PipeHandle.h"
#include "posix/Pipe.h"
#include "support/ReadyHandle.h"
#include "support/TestEnvironment.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

// ThreadSanitizer loses track of a mutex released by the unwinding of a thread cancelled inside
// its nanosleep interceptor, and then reports the next lock of it as a double lock.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELA_TSAN_MISREADS_CANCELLED_SLEEP 1
#endif
#endif

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Client::Pipes::IEventClient;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;

// Runs `body` on a thread of its own and reports how it ended.
struct RawThread {
    std::function<void()> body;
    pthread_t id{};
    static void* Main(void* self) {
        static_cast<RawThread*>(self)->body();
        return nullptr;
    }
    void Start() { ASSERT_EQ(0, pthread_create(&id, nullptr, Main, this)); }
    void* Join() {
        void* result = nullptr;
        pthread_join(id, &result);
        return result;
    }
};

TEST(ThreadExit, CancelOfAThreadBlockedInExecute) {
    const std::string pipe = vela_test::UniquePipeName("cancel");
    vela_test::TestServer server(
        pipe, [](const std::string& method, const std::string& data, std::string& reply) {
            reply = data;
            return method == "RegisterClient";  // Execute is never answered.
        });
    vela_test::Proxy proxy(pipe);
    ASSERT_FALSE(proxy.RegisterClient("{}").empty());
    RawThread caller{[&] { proxy.Execute("never answered"); }};
    caller.Start();
    ASSERT_TRUE(vela_test::WaitFor([&] { return server.Requests().size() == 2; }));
    pthread_cancel(caller.id);
    EXPECT_EQ(PTHREAD_CANCELED, caller.Join());
    // The connection's lock was released by the unwinding: the proxy can still be used.
    EXPECT_THROW(proxy.Execute("x"), std::runtime_error);
}

// The bytes that have reached the server's end of `handle` and wait there to be read.
int PendingBytes(void* handle) {
    int pending = 0;
    ioctl(Corvane::Wexel::Vela::Pipes::HandleOf(handle)->pipe->fd.get(), FIONREAD, &pending);
    return pending;
}

// A thread cancelled in the middle of its request's send has put part of a frame on the stream:
// the connection must be broken, so that the next call fails at once instead of sending more
// into it and waiting for a reply that can never be told apart from another.
TEST(ThreadExit, CancelOfAThreadBlockedInASendLeavesTheConnectionBroken) {
    const std::string pipe = vela_test::UniquePipeName("cancelsend");
    PipeServer server{VelaString(pipe.c_str())};
    void* accepted = nullptr;
    std::thread registration([&] {
        accepted = server.Accept();
        Utils::ReadMessage(accepted);
        Utils::SendMessageW(accepted, "{\"registered\": true}");
    });
    vela_test::Proxy proxy(pipe);
    ASSERT_FALSE(proxy.RegisterClient("{}").empty());
    registration.join();
    // The server reads nothing more: a request larger than the socket's buffers blocks its send.
    const VelaString large(std::string(8 << 20, 'x').c_str());
    RawThread caller{[&] { proxy.Execute(large); }};
    caller.Start();
    ASSERT_TRUE(vela_test::WaitFor([&] { return PendingBytes(accepted) > 0; }));
    pthread_cancel(caller.id);
    EXPECT_EQ(PTHREAD_CANCELED, caller.Join());

    std::atomic<bool> returned{false};
    std::string outcome;
    std::thread next([&] {
        try {
            proxy.Execute("x");
            outcome = "a reply";
        } catch (const std::runtime_error& error) {
            outcome = error.what();
        }
        returned = true;
    });
    const bool ended = vela_test::WaitFor([&] { return returned.load(); });
    if (!ended) {
        Utils::ShutdownPipe(accepted);  // Frees a send that went on into the stream.
    }
    next.join();
    EXPECT_TRUE(ended) << "the next Execute sent into a stream out of step";
    EXPECT_EQ("Failed to communicate with the server.", outcome);
    Utils::ClosePipe(accepted);
}

TEST(ThreadExit, CancelOfAThreadInThePauseBetweenAttempts) {
#if defined(VELA_TSAN_MISREADS_CANCELLED_SLEEP)
    GTEST_SKIP() << "ThreadSanitizer does not follow a thread cancelled in nanosleep";
#endif
    vela_test::Proxy proxy(vela_test::UniquePipeName("nobody"));
    std::atomic<bool> started{false};
    RawThread caller{[&] {
        started = true;
        proxy.RegisterClient("{}");
    }};
    caller.Start();
    ASSERT_TRUE(vela_test::WaitFor([&] { return started.load(); }));
    pthread_cancel(caller.id);
    EXPECT_EQ(PTHREAD_CANCELED, caller.Join());
}

// Ends the listener's thread from inside the handler.
class ExitingHandler : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "bye"; }
    void HandleEvent(const VelaString&, const VelaString&) override {
        called = true;
        pthread_exit(nullptr);
    }
    std::atomic<bool> called{false};
};

// A completion whose host ends the library's thread inside it (an interpreter that shuts down
// does so): the thread ends, the process goes on, and the proxy is destroyed as usual.
TEST(ThreadExit, ExitInAnAsyncCompletion) {
    const std::string pipe = vela_test::UniquePipeName("exitasync");
    vela_test::TestServer requests(pipe);
    vela_proxy* proxy = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 0, &proxy));
    static std::atomic<bool> called{false};
    called = false;
    ASSERT_EQ(VELA_OK, vela_proxy_register_async(
                           proxy, "{}", nullptr,
                           [](void*, vela_status, const char*, size_t) {
                               called = true;
                               pthread_exit(nullptr);
                           },
                           nullptr));
    ASSERT_TRUE(vela_test::WaitFor([&] { return called.load(); }));
    char* reply = nullptr;
    EXPECT_EQ(VELA_OK, vela_proxy_execute(proxy, "{}", &reply));
    vela_string_free(reply);
    EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
}

TEST(ThreadExit, ExitInAnEventHandler) {
    const std::string pipe = vela_test::UniquePipeName("exit");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    ExitingHandler handler;
    {
        vela_test::EventProxy proxy(pipe);
        proxy.RegisterEventHandler(&handler);
        ASSERT_FALSE(proxy.RegisterClient("{}").empty());
        ASSERT_TRUE(events.WaitForListeners(1));
        events.Push("bye", "1");
        ASSERT_TRUE(vela_test::WaitFor([&] { return handler.called.load(); }));
        // The handler lock was released on the way out.
        proxy.DeRegisterEventHandler(&handler);
    }  // Joins the ended thread.
}

class Collector : public IEventClient {
public:
    void OnEventReceived(const VelaString&, const VelaString& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(data.c_str(), data.length());
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<std::string> received;
};

TEST(ThreadExit, ForkedChildCancelsItsListenerWithoutEndingTheParents) {
    const std::string pipe = vela_test::UniquePipeName("fork");
    vela_test::TestEventServer events(pipe);
    Collector client;
    EventListener listener(VelaString(pipe.c_str()), &client);
    listener.Start();
    ASSERT_TRUE(events.WaitForListeners(1));
    ASSERT_TRUE(vela_test::WaitFor([&] {
        events.Push("e", "0");
        return client.Count() > 0;
    }));
    // Every earlier push has arrived once this one has: one connection keeps its order.
    events.Push("e", "sync");
    ASSERT_TRUE(vela_test::WaitFor([&] {
        std::lock_guard<std::mutex> lock(client.mutex);
        return client.received.back() == "sync";
    }));
    const std::size_t before = client.Count();

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child has no listener thread: only its cancel runs, as a destructor's would.
        listener.Cancel();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));

    // The parent's connection is the one it had: the event reaches it, and it never reconnected.
    EXPECT_EQ(1, events.Push("e", "after"));
    ASSERT_TRUE(vela_test::WaitFor([&] { return client.Count() == before + 1; }));
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        EXPECT_EQ("after", client.received.back());
    }
    EXPECT_EQ(1, events.Listeners());
}

// True when the forked `child` exits with status 0 within the (scaled) wait; one still there
// after it is killed.
bool EndsCleanly(pid_t child) {
    if (child == -1) {
        return false;
    }
    int status = 0;
    const bool ended =
        vela_test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Forks a child that destroys its copy of `proxy` and exits; true when it did so at once and
// cleanly.
template <class Proxy>
bool ChildDestroysItsCopy(std::unique_ptr<Proxy>& proxy) {
    const pid_t child = fork();
    if (child == 0) {
        proxy.reset();
        _exit(0);
    }
    return EndsCleanly(child);
}

// The whole proxy, as a child that got a copy of it by fork() destroys it: the listener thread is
// the parent's, so the child's destructor must return at once and leave the parent's event
// connection and request pipe as they were.
TEST(ThreadExit, ForkedChildDestroysItsCopyOfAProxyAtOnceAndTheParentsGoesOn) {
    const std::string pipe = vela_test::UniquePipeName("forkproxy");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    auto proxy = std::make_unique<vela_test::EventProxy>(pipe);
    proxy->RegisterClient("{}");
    ASSERT_TRUE(events.WaitForListeners(1));

    EXPECT_TRUE(ChildDestroysItsCopy(proxy))
        << "the child's destructor waited for the parent's listener, or failed";

    EXPECT_EQ("\"still\"", std::string(proxy->Execute("\"still\"").c_str()));
    EXPECT_EQ(1, events.Push("e", "after"));
    EXPECT_EQ(1, events.Listeners());
}

// A child forked while another thread of the parent was in a request: the child has no such
// thread, and destroying its copy of the proxy must not wait for that call, nor end it.
TEST(ThreadExit, ForkedChildDestroysItsCopyOfAProxyWhileTheParentIsInACall) {
    const std::string pipe = vela_test::UniquePipeName("forkcall");
    vela_test::HeldServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    int held = 0;
    for (bool withEvents : {false, true}) {
        SCOPED_TRACE(withEvents ? "event proxy" : "proxy");
        std::unique_ptr<Corvane::Wexel::Vela::SDK::Core::IApplicationProxy> proxy;
        if (withEvents) {
            proxy = std::make_unique<vela_test::EventProxy>(pipe);
        } else {
            proxy = std::make_unique<vela_test::Proxy>(pipe);
        }
        ASSERT_FALSE(proxy->RegisterClient("{}").empty());
        auto* const inCall = proxy.get();
        std::thread caller([inCall] { EXPECT_THROW(inCall->Execute("hold"), std::runtime_error); });
        ASSERT_TRUE(requests.WaitForHeldRequests(++held));

        EXPECT_TRUE(ChildDestroysItsCopy(proxy))
            << "the child's destructor waited for the parent's call, or failed";
        // The parent's call is still waiting for its reply; destroying the proxy ends it.
        proxy.reset();
        caller.join();
    }
}

// The same with the parent's listener waiting to connect again (no event server): the child's
// copy of the listener's lock and wake-up belong to that waiting thread, which the child does
// not have, and destroying the copy must not wait on them.
TEST(ThreadExit, ForkedChildDestroysItsCopyWhileTheParentsListenerWaitsToConnect) {
    const std::string pipe = vela_test::UniquePipeName("forkwait");
    vela_test::TestServer requests(pipe);
    auto proxy = std::make_unique<vela_test::EventProxy>(pipe);
    ASSERT_FALSE(proxy->RegisterClient("{}").empty());
    // Most of a retry interval is spent waiting; a few rounds make sure to meet it.
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(ChildDestroysItsCopy(proxy))
            << "the child's destructor waited on the parent's listener, or failed";
    }
}

// A child forked while the parent's listener waits for room in a full queue: the child's copy
// dispatches nothing and gives no handle (the queue is the parent's), and destroying it returns
// at once; the parent's handle stays ready (the child did not clear it) and its events arrive.
TEST(ThreadExit, ForkedChildOfAQueuedProxyLeavesTheParentsQueueAlone) {
    const std::string pipe = vela_test::UniquePipeName("forkqueue");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
    options.events = VELA_EVENTS_QUEUED;
    options.queue_max_events = 2;
    vela_proxy* proxy = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create_ex(pipe.c_str(), &options, &proxy));
    std::vector<std::string> seen;
    vela_handler* handler = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                           proxy, "e",
                           [](void* user, const char*, const char* data) {
                               static_cast<std::vector<std::string>*>(user)->push_back(data);
                           },
                           &seen, &handler));
    char* reply = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_register(proxy, "{}", &reply));
    vela_string_free(reply);
    intptr_t handle = -1;
    ASSERT_EQ(VELA_OK, vela_proxy_event_handle(proxy, &handle));
    ASSERT_TRUE(events.WaitForListeners(1));
    for (const char* data : {"1", "2", "3", "4"}) {
        events.Push("e", data);
    }
    ASSERT_TRUE(vela_test::HandleReady(handle, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // The listener waits for room.

    const pid_t child = fork();
    if (child == 0) {
        std::size_t dispatched = 1;
        intptr_t copy = -1;
        const bool refused =
            vela_proxy_dispatch_events(proxy, 0, 0, &dispatched) == VELA_ERROR_WRONG_THREAD &&
            dispatched == 0 && vela_proxy_event_handle(proxy, &copy) == VELA_ERROR_WRONG_THREAD;
        const bool destroyed = vela_proxy_destroy(proxy) == VELA_OK;
        _exit(refused && destroyed && seen.empty() ? 0 : 1);
    }
    EXPECT_TRUE(EndsCleanly(child))
        << "the child's copy dispatched, gave a handle, or its destroy waited or failed";

    EXPECT_TRUE(vela_test::HandleReady(handle)) << "the child cleared the parent's handle";
    EXPECT_TRUE(vela_test::WaitFor([&] {
        EXPECT_EQ(VELA_OK, vela_proxy_dispatch_events(proxy, 0, 0, nullptr));
        return seen.size() >= 4;
    }));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), seen);
    EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
}

}  // namespace
