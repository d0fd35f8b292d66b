#ifndef VELASDK_PLATFORM_WAIT_H
#define VELASDK_PLATFORM_WAIT_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// Waits on `changed` until `ready()` holds, with `lock` held around each test, as
// std::condition_variable::wait(lock, ready) does. Only timed waits: the untimed wait of GCC 12's
// C++ runtime is a newer symbol (GLIBCXX_3.4.30) than the oldest systems the packages serve
// provide, while a timed wait is all inline.
template <class Ready>
void Wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Ready&& ready) {
    while (!ready()) {
        changed.wait_for(lock, std::chrono::hours(24));
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

#endif
