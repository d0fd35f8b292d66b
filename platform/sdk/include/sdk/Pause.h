#ifndef VELASDK_PLATFORM_PAUSE_H
#define VELASDK_PLATFORM_PAUSE_H

#include <condition_variable>
#include <mutex>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// The registration loop's pause between attempts to open the pipe, which another thread can cut
// short: waits on `wake` for `milliseconds`, with `lock` held around each test as
// std::condition_variable::wait_for holds it, until the time has passed or `stopped(context)`
// holds after a notification. Returns true when the whole pause passed, false when it was cut
// short. A signal does not shorten it; a cancelled thread leaves it with `lock` held again. The
// unit tests replace it with a counter.
bool Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
           bool (*stopped)(const void* context), const void* context);

// The same with any callable for the test.
template <class Stopped>
bool Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
           const Stopped& stopped) {
    return Pause(
        lock, wake, milliseconds,
        [](const void* context) { return (*static_cast<const Stopped*>(context))(); }, &stopped);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

#endif
