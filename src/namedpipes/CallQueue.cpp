#include "namedpipes/CallQueue.h"

#include <VelaCore/Core/Thread.h>

#include <memory>
#include <thread>

#include "sdk/FailureGuard.h"
#include "sdk/Wait.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The queue's thread. It holds a reference to the queue while it runs.
class CallQueue::Worker final : public Vela::Core::Thread {
public:
    explicit Worker(CallQueue& queue) : queue_(queue) {}
    ~Worker() override = default;
    std::atomic<std::thread::id> id{};

protected:
    void Run() override {
        id.store(std::this_thread::get_id());
        // Also when the thread ends inside a job. Nothing of this object may be touched after
        // the release: the last reference may free it, on this very thread.
        struct Releasing {
            CallQueue& queue;
            ~Releasing() { queue.Release(); }
        } const releasing{queue_};
        releasing.queue.Serve();
    }

private:
    CallQueue& queue_;
};

CallQueue* CallQueue::Create() {
    return new CallQueue;
}

CallQueue::~CallQueue() {
    // The thread has ended, or is ending on its own (this runs on it): either way it is let go.
    delete worker_;
}

void CallQueue::Retain() noexcept {
    references_.fetch_add(1, std::memory_order_relaxed);
}

void CallQueue::Release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

bool CallQueue::Closing() const noexcept {
    return closing_.load();
}

bool CallQueue::Post(Job* job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closing_.load()) {
        return false;
    }
    if (worker_ == nullptr) {
        worker_ = new Worker(*this);
        Retain();  // The thread's.
        try {
            worker_->Start();
        } catch (...) {
            references_.fetch_sub(1, std::memory_order_relaxed);
            delete worker_;
            worker_ = nullptr;
            throw;
        }
    }
    job->next_ = nullptr;
    (last_ != nullptr ? last_->next_ : first_) = job;
    last_ = job;
    posted_.notify_one();
    return true;
}

CallQueue::Job* CallQueue::Take() noexcept {
    Job* job = first_;
    if (job != nullptr) {
        first_ = job->next_;
        if (first_ == nullptr) {
            last_ = nullptr;
        }
    }
    return job;
}

void CallQueue::Serve() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            Platform::Wait(posted_, lock,
                           [&] { return orphaned_ || first_ != nullptr || closing_.load(); });
            if (orphaned_) {
                return;
            }
            job.reset(Take());
            if (!job) {
                return;
            }
        }
        job->Run(*this);
    }
}

void CallQueue::RunTheRest() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job.reset(Take());
        }
        if (!job) {
            return;
        }
        job->Run(*this);
    }
}

void CallQueue::Stop() noexcept {
    Platform::FailureGuard([&] {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_.store(true);
        posted_.notify_all();
    });
}

void CallQueue::Close() noexcept {
    Platform::FailureGuard([&] {
        Stop();
        Worker* worker = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            worker = worker_;
        }
        if (worker != nullptr && worker->id.load() == std::this_thread::get_id()) {
            // A job closes its own queue: the rest is run here, as cancelled, in order; the
            // thread leaves when that job returns.
            RunTheRest();
            const std::lock_guard<std::mutex> lock(mutex_);
            orphaned_ = true;
            return;
        }
        if (worker != nullptr) {
            worker->Join();
        }
        // What a thread that ended inside a job left queued, if it did: cancelled here.
        RunTheRest();
    });
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
