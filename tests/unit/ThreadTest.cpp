// The platform's Thread, one implementation on every system: start once, cancel and join from
// anywhere, and a thread that waits for or deletes itself instead of deadlocking.

#include <VelaCore/Core/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>

using Corvane::Wexel::Vela::Core::Thread;

namespace {

class LambdaThread : public Thread {
public:
    explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
    ~LambdaThread() override {
        Cancel();
        Join();
    }

protected:
    void Run() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

}  // namespace

TEST(Thread, StartsOnceAndJoinsFromAnyStateWithoutBlocking) {
    std::atomic<int> runs{0};
    LambdaThread thread([&](LambdaThread&) { ++runs; });
    thread.Join();  // Never started: returns at once.
    thread.Start();
    try {
        thread.Start();
        FAIL() << "a second Start must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("thread already started", error.what());
    }
    thread.Join();
    thread.Join();  // Joined before: returns at once.
    EXPECT_EQ(1, runs.load());
}

TEST(Thread, CancelBeforeStartIsSeenByRun) {
    std::promise<bool> seen;
    LambdaThread thread([&](LambdaThread& self) { seen.set_value(self.IsCancelled()); });
    thread.Cancel();
    thread.Start();
    EXPECT_TRUE(seen.get_future().get());
}

TEST(Thread, JoinOnItsOwnThreadReturnsAtOnce) {
    std::promise<void> joined;
    LambdaThread thread([&](LambdaThread& self) {
        self.Join();
        joined.set_value();
    });
    thread.Start();
    EXPECT_EQ(std::future_status::ready, joined.get_future().wait_for(std::chrono::seconds(30)));
}

// A plain Thread subclass deleted by its own Run(): the base destructor must let the thread go
// instead of waiting for itself.
class SelfDeleting : public Thread {
public:
    explicit SelfDeleting(std::promise<void>& done) : done_(done) {}

protected:
    void Run() override {
        std::promise<void>& done = done_;
        delete this;
        done.set_value();
    }

private:
    std::promise<void>& done_;
};

TEST(Thread, DeletedByItsOwnRunFinishesOnItsOwn) {
    std::promise<void> done;
    auto* thread = new SelfDeleting(done);
    thread->Start();
    EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(30)));
}
