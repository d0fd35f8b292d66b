// The event queue: what its two bounds do (drop the oldest, counted and traced; or hold the
// listener until there is room), its handle, ready exactly while events wait, and a dispatch that
// waits for the first event.

#include <VelaCore/Client/Pipes/EventQueue.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Trace.h"
#include "support/ReadyHandle.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventQueue;
using Corvane::Wexel::Vela::Client::Pipes::IEventClient;
using Corvane::Wexel::Vela::Core::VelaString;
namespace Trace = Corvane::Wexel::Vela::Trace;

// Records "type:data" of every event it is handed.
class Recorder : public IEventClient {
public:
    void OnEventReceived(const VelaString& type, const VelaString& data) override {
        seen.push_back(std::string(type.c_str()) + ":" + data.c_str());
    }
    std::vector<std::string> seen;
};

std::vector<std::string> DispatchAll(EventQueue& queue) {
    Recorder recorder;
    std::size_t dispatched = 0;
    EXPECT_EQ(EventQueue::DispatchResult::kDone, queue.Dispatch(recorder, 0, 0, dispatched));
    EXPECT_EQ(recorder.seen.size(), dispatched);
    return recorder.seen;
}

// With the oldest dropped at the bound: what is left, in order, and the count, each drop named
// on the trace line.
TEST(EventQueue, AtTheBoundTheOldestEventsAreDroppedCountedAndTraced) {
    struct Case {
        const char* name;
        std::size_t maxEvents, maxBytes;
        std::vector<std::pair<std::string, std::string>> pushed;
        std::vector<std::string> left;
        std::uint64_t dropped;
    } cases[] = {
        {"within both bounds", 3, 100, {{"t", "1"}, {"t", "2"}}, {"t:1", "t:2"}, 0},
        {"the count", 2, 100, {{"t", "1"}, {"u", "2"}, {"t", "3"}, {"t", "4"}}, {"t:3", "t:4"}, 2},
        // Two bytes each: four fit in 8, a fifth drops the first.
        {"the bytes",
         10,
         8,
         {{"t", "1"}, {"t", "2"}, {"t", "3"}, {"t", "4"}, {"t", "5"}},
         {"t:2", "t:3", "t:4", "t:5"},
         1},
        // One event larger than the byte bound waits alone; the next one drops it.
        {"an event over the byte bound",
         10,
         8,
         {{"t", "1"}, {"t", "2"}, {"big", "0123456789"}, {"t", "3"}},
         {"t:3"},
         3},
    };
    // putenv keeps the text itself: both live as long as the program.
    static char traceOn[] = "VELA_TRACE=1";
    static char traceOff[] = "VELA_TRACE=";
    putenv(traceOn);
    Trace::Reload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventQueue queue({c.maxEvents, c.maxBytes, EventQueue::WhenFull::kDropOldest});
        testing::internal::CaptureStderr();
        for (const auto& event : c.pushed) {
            queue.OnEventReceived(event.first.c_str(), event.second.c_str());
        }
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.dropped, queue.Dropped());
        std::size_t lines = 0;
        for (std::size_t at = trace.find("dropped the oldest event"); at != std::string::npos;
             at = trace.find("dropped the oldest event", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(c.dropped, lines) << trace;
        EXPECT_EQ(c.left, DispatchAll(queue));
    }
    putenv(traceOff);
    Trace::Reload();
}

// Held at the bound, the listener waits until a dispatch has made room, and nothing is lost: also
// in the middle of a burst it held back (what joined before the wait is ready to dispatch
// meanwhile). Close() lets a waiting listener go at once.
TEST(EventQueue, AtTheBoundTheListenerWaitsForRoomUntilClosed) {
    EventQueue queue({2, 1000, EventQueue::WhenFull::kWait});
    std::atomic<int> stage{0};
    std::thread listener([&] {
        for (const char* data : {"1", "2", "3", "4"}) {
            queue.Hold("t", data);
        }
        queue.Flush();  // Waits after "2".
        ++stage;
        queue.OnEventReceived("t", "5");  // Waits until Close().
        ++stage;
    });
    ASSERT_TRUE(vela_test::HandleReady(queue.Handle(), 10000))
        << "a listener waiting for room hid what was queued";
    EXPECT_EQ(0, stage.load()) << "the listener went on past the bound";
    EXPECT_EQ((std::vector<std::string>{"t:1", "t:2"}), DispatchAll(queue));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stage.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_EQ(1, stage.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, stage.load()) << "\"5\" joined a full queue";
    queue.Close();
    listener.join();
    EXPECT_EQ(2, stage.load());
    EXPECT_EQ(0u, queue.Dropped());
    EXPECT_EQ((std::vector<std::string>{"t:3", "t:4"}), DispatchAll(queue));
}

// The handle is ready while events wait (not those held back in a burst) and not once a dispatch
// has emptied the queue; a dispatch with a timeout waits for the first event to arrive.
TEST(EventQueue, TheHandleIsReadyExactlyWhileEventsWait) {
    EventQueue queue({100, 1000, EventQueue::WhenFull::kWait});
    const std::intptr_t handle = queue.Handle();
    EXPECT_FALSE(vela_test::HandleReady(handle));
    queue.Hold("t", "1");  // Held back until the listener flushes.
    EXPECT_FALSE(vela_test::HandleReady(handle));
    EXPECT_EQ(0u, queue.Size());
    queue.OnEventReceived("t", "2");
    EXPECT_TRUE(vela_test::HandleReady(handle));
    EXPECT_EQ(2u, queue.Size());
    Recorder recorder;
    std::size_t dispatched = 0;
    queue.Dispatch(recorder, 1, 0, dispatched);
    EXPECT_TRUE(vela_test::HandleReady(handle)) << "one event still waits";
    queue.Dispatch(recorder, 0, 0, dispatched);
    EXPECT_FALSE(vela_test::HandleReady(handle));
    EXPECT_EQ(0u, queue.Size());

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.OnEventReceived("t", "late");
    });
    queue.Dispatch(recorder, 0, 60000, dispatched);
    late.join();
    EXPECT_EQ(1u, dispatched);
    EXPECT_EQ((std::vector<std::string>{"t:1", "t:2", "t:late"}), recorder.seen);
    EXPECT_FALSE(vela_test::HandleReady(handle));
}

}  // namespace
