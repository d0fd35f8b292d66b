#include "StopSignal.h"

#include <condition_variable>
#include <mutex>

namespace vela_tools {

namespace {

// Never destroyed: a signal may be taken while the program exits, and must not find them gone.
std::mutex& Mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& Changed() {
    static auto* changed = new std::condition_variable;
    return *changed;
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
    std::lock_guard<std::mutex> lock(Mutex());
    requested = true;
    Changed().notify_all();
}

}  // namespace vela_tools
