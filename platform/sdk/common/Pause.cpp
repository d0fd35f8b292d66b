#include "sdk/Pause.h"

#include <chrono>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

bool Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
           bool (*stopped)(const void* context), const void* context) {
    // Waits out spurious wake-ups and signals: only the time or the test ends it.
    return !wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [&] { return stopped(context); });
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
