#include <VelaCore/Core/Thread.h>

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace Corvane::Wexel::Vela::Core {

namespace {

// Asked at the start of every request, so kept rather than asked of the system each time; a
// forked child learns its own at the fork.
std::atomic<unsigned long> current{0};

void Refresh() noexcept {
    current.store(static_cast<unsigned long>(getpid()), std::memory_order_relaxed);
}

const bool registered = [] {
    Refresh();
    return pthread_atfork(nullptr, nullptr, Refresh) == 0;
}();

}  // namespace

// Thread cancellation and pthread_exit unwind the thread with an exception that must reach the C
// library again, or the process aborts ("exception not rethrown").
void Thread::PassThreadExit() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

unsigned long Thread::CurrentProcessId() noexcept {
    const unsigned long process = current.load(std::memory_order_relaxed);
    // Before this file's initialisation, or where the fork handler could not be registered.
    return process != 0 && registered ? process : static_cast<unsigned long>(getpid());
}

}  // namespace Corvane::Wexel::Vela::Core
