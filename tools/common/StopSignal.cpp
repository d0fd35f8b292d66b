#include "StopSignal.h"

#include <condition_variable>
#include <mutex>

namespace vela_tools {

namespace {

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& Changed() {
    static std::condition_variable changed;
    return changed;
}

bool requested = false;

}  // namespace

void StopSignal::Install() {
    Mutex();
    Changed();
    InstallSystemHandler();
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(Mutex());
    return Changed().wait_for(lock, timeout, [] { return requested; });
}

void StopSignal::Wait() {
    std::unique_lock<std::mutex> lock(Mutex());
    Changed().wait(lock, [] { return requested; });
}

bool StopSignal::Requested() {
    std::lock_guard<std::mutex> lock(Mutex());
    return requested;
}

void StopSignal::Raise() {
    {
        std::lock_guard<std::mutex> lock(Mutex());
        requested = true;
    }
    Changed().notify_all();
}

}  // namespace vela_tools
