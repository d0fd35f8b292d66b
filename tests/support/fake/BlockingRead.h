#ifndef VELA_TESTS_BLOCKINGREAD_H
#define VELA_TESTS_BLOCKINGREAD_H

// A server that never answers, on the fake platform: each ReadMessage blocks until its pipe is
// shut down (then throws, as a woken read does), or until 10 s have passed, which a test reports
// as a wait that nothing ended.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/fake/FakePlatform.h"

namespace fake {

// Polls `condition` every millisecond for up to 10 s.
template <class Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class BlockingRead {
public:
    explicit BlockingRead(Platform& platform) {
        platform.onRead = [this](void* handle) -> VelaString {
            std::unique_lock<std::mutex> lock(mutex_);
            ++reads_;
            changed_.notify_all();
            // Only the pipe that was shut down wakes, as with real pipes.
            if (!changed_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return woken_.count(handle) != 0; })) {
                ++unended_;
            }
            throw std::runtime_error("pipe was shut down");
        };
        platform.onShutdown = [this](void* handle) {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_.insert(handle);
            changed_.notify_all();
        };
    }
    // Waits until `count` reads have started; false after 10 s.
    bool WaitForReads(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= count; });
    }
    // Reads that nothing woke.
    int Unended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reads_ = 0;
    int unended_ = 0;
    std::set<void*> woken_;
};

}  // namespace fake

#endif
