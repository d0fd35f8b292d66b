#include <VelaCore/Core/Thread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace Corvane::Wexel::Vela::Core {

struct Thread::State {
    std::atomic<bool> cancelled{false};
    // Held by Start() and across the whole of Join(), so that a second Join() also waits for the
    // end and Start() cannot race a Join().
    std::mutex mutex;
    std::thread thread;
    bool started = false;
    // The thread that runs Run(), so that it can tell when it is asked to wait for itself.
    std::atomic<std::thread::id> runner{};
    // The process that started it: in a forked child the thread is the parent's.
    unsigned long process = 0;
};

Thread::Thread() : state_(new State) {}

Thread::~Thread() {
    // Last resort: a subclass should have joined already (its members are gone by now). A thread
    // deleted by its own Run() cannot wait for itself; it is let go instead.
    state_->cancelled.store(true);
    if (state_->runner.load() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->thread.detach();
    } else {
        Join();
    }
    delete state_;
}

void Thread::Start() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->started) {
        throw std::runtime_error("thread already started");
    }
    try {
        state_->thread = std::thread([this] {
            state_->runner.store(std::this_thread::get_id());
            // Nothing may escape the thread: an exception here would end the process.
            try {
                Run();
            } catch (...) {
                PassThreadExit();
            }
        });
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string("cannot create thread: ") + error.what());
    }
    state_->process = CurrentProcessId();
    state_->started = true;
}

void Thread::Cancel() {
    state_->cancelled.store(true);
    PerformCancel();
}

void Thread::Join() {
    // On the thread itself there is nothing to wait for: it is still running the caller.
    if (state_->runner.load() == std::this_thread::get_id()) {
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->thread.joinable()) {
        return;
    }
    if (state_->process != CurrentProcessId()) {
        // A forked child's copy of the parent's thread: there is no such thread here, and
        // joining or detaching the parent's handle is undefined, so it is kept untouched.
        // (Detached only when even that memory is lacking.)
        if (new (std::nothrow) std::thread(std::move(state_->thread)) == nullptr) {
            state_->thread.detach();
        }
        return;
    }
    state_->thread.join();
}

bool Thread::IsCancelled() const noexcept {
    return state_->cancelled.load();
}

void Thread::PerformCancel() {}

}  // namespace Corvane::Wexel::Vela::Core
