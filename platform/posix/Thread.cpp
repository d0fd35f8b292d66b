#include <VelaCore/Core/Thread.h>

#include <atomic>
#include <mutex>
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
};

Thread::Thread() : state_(new State) {}

Thread::~Thread() {
    // Last resort: a subclass should have joined already (its members are gone by now).
    state_->cancelled.store(true);
    Join();
    delete state_;
}

void Thread::Start() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->started) {
        throw std::runtime_error("thread started twice");
    }
    try {
        state_->thread = std::thread([this] {
            // Nothing may escape the thread: an exception here would end the process.
            try {
                Run();
            } catch (...) {
            }
        });
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string("cannot create thread: ") + error.what());
    }
    state_->started = true;
}

void Thread::Cancel() {
    state_->cancelled.store(true);
    PerformCancel();
}

void Thread::Join() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

bool Thread::IsCancelled() const noexcept {
    return state_->cancelled.load();
}

void Thread::PerformCancel() {}

}  // namespace Corvane::Wexel::Vela::Core
