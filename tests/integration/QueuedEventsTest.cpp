// Queued events over real pipes: a proxy made with VELA_EVENTS_QUEUED against an in-process
// request server and event server, its events dispatched by a loop that waits on the proxy's
// handle, as an application's event loop does.

#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ReadyHandle.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

namespace {

using vela_test::WaitFor;

// A queued proxy, registered, with one handler that keeps the data of every event.
class QueuedClient {
public:
    QueuedClient(const std::string& pipe, std::size_t maxEvents, int whenFull) {
        vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
        options.events = VELA_EVENTS_QUEUED;
        options.queue_max_events = maxEvents;
        options.queue_when_full = whenFull;
        EXPECT_EQ(VELA_OK, vela_proxy_create_ex(pipe.c_str(), &options, &proxy));
        vela_handler* handler = nullptr;
        EXPECT_EQ(VELA_OK, vela_proxy_add_handler(
                               proxy, "e",
                               [](void* user, const char*, const char* data) {
                                   static_cast<QueuedClient*>(user)->seen.push_back(data);
                               },
                               this, &handler));
        char* reply = nullptr;
        EXPECT_EQ(VELA_OK, vela_proxy_register(proxy, "{}", &reply));
        vela_string_free(reply);
        EXPECT_EQ(VELA_OK, vela_proxy_event_handle(proxy, &handle));
    }
    ~QueuedClient() { vela_proxy_destroy(proxy); }

    // Waits on the handle and dispatches what waits, until `count` events have been seen.
    bool DispatchUntil(std::size_t count) {
        return WaitFor([&] {
            if (vela_test::HandleReady(handle, 10)) {
                EXPECT_EQ(VELA_OK, vela_proxy_dispatch_events(proxy, 0, 0, nullptr));
            }
            return seen.size() >= count;
        });
    }
    uint64_t Dropped() {
        uint64_t dropped = 0;
        EXPECT_EQ(VELA_OK, vela_proxy_dropped_events(proxy, &dropped));
        return dropped;
    }

    vela_proxy* proxy = nullptr;
    intptr_t handle = -1;
    std::vector<std::string> seen;  // Only the dispatching thread writes it.
};

std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> numbers;
    for (int i = from; i < to; ++i) {
        numbers.push_back(std::to_string(i));
    }
    return numbers;
}

// A queue of four that makes the listener wait: a flood arrives whole and in order, nothing is
// dropped, and the handle is not ready once the last event is dispatched.
TEST(QueuedEvents, AFloodArrivesWholeAndInOrderThroughASmallQueue) {
    const std::string pipe = vela_test::UniquePipeName("qflood");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    QueuedClient client(pipe, 4, VELA_QUEUE_WAIT);
    ASSERT_TRUE(events.WaitForListeners(1));
    constexpr int kEvents = 2000;
    std::thread pusher([&] {
        for (int i = 0; i < kEvents; ++i) {
            events.Push("e", std::to_string(i));
        }
    });
    EXPECT_TRUE(client.DispatchUntil(kEvents));
    pusher.join();
    EXPECT_EQ(Numbers(0, kEvents), client.seen);
    EXPECT_EQ(0u, client.Dropped());
    EXPECT_FALSE(vela_test::HandleReady(client.handle));
}

// Dropping the oldest: with nobody dispatching, the queue ends up with the newest four, and the
// rest are counted as dropped.
TEST(QueuedEvents, DroppingTheOldestKeepsTheNewestAndCountsTheRest) {
    const std::string pipe = vela_test::UniquePipeName("qdrop");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    QueuedClient client(pipe, 4, VELA_QUEUE_DROP_OLDEST);
    ASSERT_TRUE(events.WaitForListeners(1));
    constexpr int kEvents = 500;
    for (int i = 0; i < kEvents; ++i) {
        events.Push("e", std::to_string(i));
    }
    ASSERT_TRUE(WaitFor([&] { return client.Dropped() == kEvents - 4; })) << client.Dropped();
    EXPECT_TRUE(client.DispatchUntil(4));
    EXPECT_EQ(Numbers(kEvents - 4, kEvents), client.seen);
}

// A destroy while the listener waits for room (the queue full, more events read behind it)
// returns at once and drops what waits.
TEST(QueuedEvents, ADestroyLetsGoOfAListenerWaitingForRoom) {
    const std::string pipe = vela_test::UniquePipeName("qheld");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    for (int round = 0; round < 3; ++round) {
        auto client = std::make_unique<QueuedClient>(pipe, 2, VELA_QUEUE_WAIT);
        ASSERT_TRUE(events.WaitForListeners(1));
        for (int i = 0; i < 50; ++i) {
            events.Push("e", std::to_string(i));
        }
        ASSERT_TRUE(vela_test::HandleReady(client->handle, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.reset();
        EXPECT_TRUE(WaitFor([&] { return events.Push("e", "gone") == 0; }));
    }
}

}  // namespace
