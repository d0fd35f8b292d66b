#include <VelaCore/Core/Thread.h>

#include <process.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "win32/WinHandle.h"

namespace Corvane::Wexel::Vela::Core {

struct Thread::State {
    std::atomic<bool> cancelled{false};
    std::mutex startMutex;
    std::mutex joinMutex;  // Held across the wait, so that a second Join waits for the first.
    Win32::UniqueHandle thread;
    unsigned threadId = 0;
    bool started = false;
    bool joined = false;

    static unsigned __stdcall Entry(void* self) {
        try {
            static_cast<Thread*>(self)->Run();
        } catch (...) {
            // Nothing may leave a thread's entry; Run() ends either way.
        }
        return 0;
    }
};

Thread::Thread() : state_(new State) {}

Thread::~Thread() {
    // A thread deleted by its own Run() cannot wait for itself.
    if (state_->started && state_->threadId != GetCurrentThreadId()) {
        Join();
    }
    delete state_;
}

void Thread::Start() {
    std::lock_guard<std::mutex> lock(state_->startMutex);
    if (state_->started) {
        throw std::runtime_error("thread already started");
    }
    // _beginthreadex (not CreateThread) sets up the C runtime for the new thread; the handle it
    // returns is not inheritable.
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, &State::Entry, this, 0, &state_->threadId);
    if (handle == 0) {
        throw std::runtime_error("cannot create thread");
    }
    state_->thread.reset(reinterpret_cast<HANDLE>(handle));
    state_->started = true;
}

void Thread::Cancel() {
    state_->cancelled.store(true);
    PerformCancel();
}

void Thread::Join() {
    std::lock_guard<std::mutex> join(state_->joinMutex);
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->startMutex);
        if (!state_->started || state_->joined) {
            return;
        }
        thread = state_->thread.get();
    }
    WaitForSingleObject(thread, INFINITE);
    std::lock_guard<std::mutex> lock(state_->startMutex);
    state_->joined = true;
    state_->thread.reset();
}

bool Thread::IsCancelled() const noexcept {
    return state_->cancelled.load();
}

void Thread::PerformCancel() {}

}  // namespace Corvane::Wexel::Vela::Core
