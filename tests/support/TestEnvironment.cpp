/*
 * Stretches test waits by one factor from the environment and builds pipe names from the process
 * id and a counter.
 */
#include "support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/TestProcess.h"

namespace vela_test {

double TimeScale() {
    const char* text = std::getenv("VELA_TEST_TIME_SCALE");
    const double scale = text ? std::atof(text) : 1.0;
    // Text that is not a number parses as 0, so it falls back to 1 like a negative value.
    return scale > 0 ? scale : 1.0;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(static_cast<long long>(base.count() * TimeScale()));
}

std::string UniquePipeName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (!condition()) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vela_test
