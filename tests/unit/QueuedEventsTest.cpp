// Queued events through the C interface, against the fake platform (whose listener hands events
// to the queue as the real one does): they run on the thread that dispatches, in order; the
// handlers' lifetime and changes from inside a callback are those of the listener's dispatch;
// one dispatch at a time; a destroy drops what waits; the options are read by their size.

#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ReadyHandle.h"
#include "support/fake/BlockingRead.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;

void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x7171});

// What the callbacks of a test see, and a name for each handler's user data.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> calls;  // "<handler> <type> <data>" and "release <handler>".
    std::vector<std::thread::id> threads;
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
        threads.push_back(std::this_thread::get_id());
    }
};
struct User {
    Seen* seen;
    std::string name;
    vela_proxy* proxy = nullptr;
    vela_handler* remove = nullptr;  // Removed by this handler's first call.
    vela_status destroyStatus = VELA_OK;
    bool destroyInside = false;
};

void Record(void* user, const char* type, const char* data) {
    auto* u = static_cast<User*>(user);
    u->seen->Add(u->name + " " + type + " " + data);
    if (u->remove != nullptr) {
        EXPECT_EQ(VELA_OK, vela_proxy_remove_handler(u->proxy, u->remove));
        u->remove = nullptr;
    }
    if (u->destroyInside) {
        u->destroyStatus = vela_proxy_destroy(u->proxy);
    }
}

void Released(void* user) {
    auto* u = static_cast<User*>(user);
    u->seen->Add("release " + u->name);
}

class QueuedEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.Reset();
        fake_.onOpen = [](const std::string&) { return kHandle; };
        fake_.onRead = [](void*) { return VelaString("{\"client\": 1}"); };
    }
    void TearDown() override { vela_proxy_destroy(proxy_); }

    // A registered proxy with queued events; `Push` then plays its listener.
    void MakeQueued(std::size_t maxEvents = 0, int whenFull = VELA_QUEUE_WAIT) {
        vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
        options.events = VELA_EVENTS_QUEUED;
        options.queue_max_events = maxEvents;
        options.queue_when_full = whenFull;
        ASSERT_EQ(VELA_OK, vela_proxy_create_ex("QPipe", &options, &proxy_));
        char* reply = nullptr;
        ASSERT_EQ(VELA_OK, vela_proxy_register(proxy_, "{}", &reply));
        vela_string_free(reply);
        ASSERT_EQ(1u, fake_.listeners.size());
    }
    void Push(const char* type, const char* data) {
        fake_.listeners[0].client->OnEventReceived(type, data);
    }
    vela_handler* Add(User& user, const char* type) {
        user.proxy = proxy_;
        vela_handler* handler = nullptr;
        EXPECT_EQ(VELA_OK,
                  vela_proxy_add_handler_ex(proxy_, type, Record, &user, Released, &handler));
        return handler;
    }
    std::size_t Dispatch(std::size_t most = 0) {
        std::size_t dispatched = 12345;
        EXPECT_EQ(VELA_OK, vela_proxy_dispatch_events(proxy_, most, 0, &dispatched));
        return dispatched;
    }

    // A handler's user data, kept until the proxy is destroyed in TearDown at the latest.
    User& NewUser(const char* name) {
        users_.push_back(User{&seen_, name});
        return users_.back();
    }

    fake::Platform& fake_ = fake::Get();
    vela_proxy* proxy_ = nullptr;
    Seen seen_;
    std::deque<User> users_;
};

TEST_F(QueuedEventsTest, EventsRunOnTheDispatchingThreadInTheOrderTheyArrived) {
    MakeQueued();
    Add(NewUser("a"), "A");
    Add(NewUser("b"), "B");
    intptr_t handle = -1;
    ASSERT_EQ(VELA_OK, vela_proxy_event_handle(proxy_, &handle));
    EXPECT_FALSE(vela_test::HandleReady(handle));
    Push("A", "1");
    Push("unhandled", "x");
    Push("B", "2");
    Push("A", "3");
    EXPECT_TRUE(seen_.calls.empty()) << "a callback ran on the listener's thread";
    EXPECT_TRUE(vela_test::HandleReady(handle));

    // Two on another thread, the rest here; an event without a handler counts as dispatched.
    std::thread::id other;
    std::thread([&] {
        other = std::this_thread::get_id();
        EXPECT_EQ(2u, Dispatch(2));
    }).join();
    EXPECT_TRUE(vela_test::HandleReady(handle));
    EXPECT_EQ(2u, Dispatch());
    EXPECT_FALSE(vela_test::HandleReady(handle));
    EXPECT_EQ(0u, Dispatch());
    EXPECT_EQ((std::vector<std::string>{"a A 1", "b B 2", "a A 3"}), seen_.calls);
    EXPECT_EQ((std::vector<std::thread::id>{other, std::this_thread::get_id(),
                                            std::this_thread::get_id()}),
              seen_.threads);
}

// As on the listener's thread: a handler removed by another callback is never called again and
// is released at once; one that removes itself is released when its call returns; a destroy from
// a callback is refused and destroys nothing; the rest are released once, at the destroy.
TEST_F(QueuedEventsTest, HandlersChangedFromInsideADispatchLiveAsOnTheListener) {
    MakeQueued();
    User& remover = NewUser("remover");
    User& victim = NewUser("victim");
    User& self = NewUser("self");
    Add(remover, "t");
    remover.remove = Add(victim, "t");
    const vela_handler* selfHandle = self.remove = Add(self, "t");
    self.destroyInside = true;
    Push("t", "1");
    Push("t", "2");
    EXPECT_EQ(2u, Dispatch());
    EXPECT_EQ(VELA_ERROR_WRONG_THREAD, self.destroyStatus);
    EXPECT_EQ((std::vector<std::string>{"remover t 1", "release victim", "self t 1", "release self",
                                        "remover t 2"}),
              seen_.calls);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT,
              vela_proxy_remove_handler(proxy_, const_cast<vela_handler*>(selfHandle)));
    ASSERT_EQ(VELA_OK, vela_proxy_destroy(proxy_));
    proxy_ = nullptr;
    EXPECT_EQ("release remover", seen_.calls.back());
    EXPECT_EQ(6u, seen_.calls.size());
}

// A second dispatch, from inside a callback of the first or from another thread while the first
// runs, is refused with its own status and runs nothing.
TEST_F(QueuedEventsTest, OneDispatchAtATime) {
    MakeQueued();
    struct Gate {
        vela_proxy* proxy = nullptr;
        vela_status inside = VELA_OK;
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    } gate;
    gate.proxy = proxy_;
    vela_handler* handler = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                           proxy_, "t",
                           [](void* user, const char*, const char*) {
                               auto* g = static_cast<Gate*>(user);
                               std::size_t n = 99;
                               g->inside = vela_proxy_dispatch_events(g->proxy, 0, 0, &n);
                               EXPECT_EQ(0u, n);
                               std::unique_lock<std::mutex> lock(g->mutex);
                               g->entered = true;
                               g->changed.notify_all();
                               g->changed.wait(lock, [&] { return g->open; });
                           },
                           &gate, &handler));
    Push("t", "1");
    Push("t", "2");
    std::thread first([&] { EXPECT_EQ(1u, Dispatch(1)); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    std::size_t dispatched = 99;
    EXPECT_EQ(VELA_ERROR_BUSY, vela_proxy_dispatch_events(proxy_, 0, 0, &dispatched));
    EXPECT_EQ(0u, dispatched);
    EXPECT_NE(std::string::npos, std::string(vela_last_error()).find("under way"));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    first.join();
    EXPECT_EQ(VELA_ERROR_BUSY, gate.inside);
    EXPECT_EQ(1u, Dispatch()) << "the refused dispatches took nothing";
}

// A dispatch holds the handler lock from one event to the next, but a change from another thread
// gets it before the next event, as on the listener, not after the whole run.
TEST_F(QueuedEventsTest, AChangeFromAnotherThreadGetsInBetweenTwoEvents) {
    MakeQueued();
    std::atomic<int> calls{0};
    vela_handler* slow = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                           proxy_, "t",
                           [](void* user, const char*, const char*) {
                               ++*static_cast<std::atomic<int>*>(user);
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                           },
                           &calls, &slow));
    constexpr int kEvents = 60;
    for (int i = 0; i < kEvents; ++i) {
        Push("t", "x");
    }
    std::thread dispatcher([&] { EXPECT_EQ(static_cast<std::size_t>(kEvents), Dispatch()); });
    ASSERT_TRUE(fake::Eventually([&] { return calls.load() >= 2; }));
    std::vector<int> waited;
    for (int round = 0; round < 5; ++round) {
        const int before = calls.load();
        vela_handler* other = nullptr;
        ASSERT_EQ(VELA_OK,
                  vela_proxy_add_handler(
                      proxy_, "t", [](void*, const char*, const char*) {}, nullptr, &other));
        ASSERT_EQ(VELA_OK, vela_proxy_remove_handler(proxy_, other));
        waited.push_back(calls.load() - before);
    }
    dispatcher.join();
    // Each change waits for the event under way and at most one that began meanwhile; a thread
    // held up by the scheduler may see a few more, never the rest of the run.
    for (int count : waited) {
        EXPECT_LE(count, 6);
    }
}

// Destroying the proxy drops what waits, runs no callback and releases each handler once.
TEST_F(QueuedEventsTest, ADestroyDropsTheWaitingEvents) {
    MakeQueued(2, VELA_QUEUE_DROP_OLDEST);
    Add(NewUser("a"), "t");
    for (const char* data : {"1", "2", "3"}) {
        Push("t", data);
    }
    uint64_t dropped = 0;
    ASSERT_EQ(VELA_OK, vela_proxy_dropped_events(proxy_, &dropped));
    EXPECT_EQ(1u, dropped);
    ASSERT_EQ(VELA_OK, vela_proxy_destroy(proxy_));
    proxy_ = nullptr;
    EXPECT_EQ(std::vector<std::string>{"release a"}, seen_.calls);
}

// vela_proxy_create_ex reads its options by their size, and refuses what it does not know; the
// queue's functions refuse a proxy whose events are not queued.
TEST_F(QueuedEventsTest, ProxyOptionsAreReadByTheirSize) {
    struct Larger {
        vela_proxy_options known;
        int extra;
    };
    struct Case {
        const char* name;
        void (*edit)(Larger&);
        vela_status status;
        bool queued;  // When made: whether its events are queued.
    } cases[] = {
        {"defaults", [](Larger&) {}, VELA_OK, false},
        {"queued", [](Larger& o) { o.known.events = VELA_EVENTS_QUEUED; }, VELA_OK, true},
        {"on the listener", [](Larger& o) { o.known.events = VELA_EVENTS_ON_LISTENER; }, VELA_OK,
         false},
        {"unknown events", [](Larger& o) { o.known.events = 3; }, VELA_ERROR_INVALID_ARGUMENT,
         false},
        {"unknown bound policy",
         [](Larger& o) {
             o.known.events = VELA_EVENTS_QUEUED;
             o.known.queue_when_full = 2;
         },
         VELA_ERROR_INVALID_ARGUMENT, false},
        {"an older header's struct: no queue fields",
         [](Larger& o) {
             o.known.events = VELA_EVENTS_QUEUED;
             o.known.queue_when_full = 7;  // Beyond its size: not read.
             o.known.size = offsetof(vela_proxy_options, queue_max_events);
         },
         VELA_OK, true},
        {"a newer header's unknown field, zero", [](Larger& o) { o.known.size = sizeof(Larger); },
         VELA_OK, false},
        {"a newer header's unknown field, set",
         [](Larger& o) {
             o.known.size = sizeof(Larger);
             o.extra = 1;
         },
         VELA_ERROR_INVALID_ARGUMENT, false},
        {"a size smaller than its own field", [](Larger& o) { o.known.size = 1; },
         VELA_ERROR_INVALID_ARGUMENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Larger options;
        std::memset(&options, 0, sizeof options);  // Padding too, as a careful caller's is.
        options.known = VELA_PROXY_OPTIONS_INIT;
        c.edit(options);
        vela_proxy* proxy = nullptr;
        ASSERT_EQ(c.status, vela_proxy_create_ex("QPipe", &options.known, &proxy));
        if (c.status != VELA_OK) {
            EXPECT_EQ(nullptr, proxy);
            continue;
        }
        intptr_t handle = 0;
        std::size_t dispatched = 0;
        uint64_t dropped = 0;
        const vela_status expected = c.queued ? VELA_OK : VELA_ERROR_INVALID_ARGUMENT;
        EXPECT_EQ(expected, vela_proxy_event_handle(proxy, &handle));
        EXPECT_EQ(expected, vela_proxy_dispatch_events(proxy, 0, 0, &dispatched));
        EXPECT_EQ(expected, vela_proxy_dropped_events(proxy, &dropped));
        EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
    }
    vela_proxy* plain = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create_ex("QPipe", nullptr, &plain));
    vela_handler* none = nullptr;
    EXPECT_EQ(VELA_ERROR_NO_EVENT_CHANNEL,
              vela_proxy_add_handler(
                  plain, "t", [](void*, const char*, const char*) {}, nullptr, &none));
    EXPECT_EQ(VELA_OK, vela_proxy_destroy(plain));
}

}  // namespace
