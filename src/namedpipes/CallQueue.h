#ifndef VELASDK_NAMEDPIPES_CALLQUEUE_H
#define VELASDK_NAMEDPIPES_CALLQUEUE_H

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// A proxy's asynchronous calls: one library thread of the queue's own, started by the first
// Post(), runs them one at a time in the order they were posted. Close() ends the queue; the
// calls not yet run then run as cancelled, still in order and still on the queue's thread, and
// each call runs exactly once. A call may close the queue it runs on (its proxy's destroy from a
// completion).
class CallQueue {
public:
    // One queued call. Run() may block (it is the request itself) and must not throw, but for
    // the unwinding of a thread that ends inside it (a completion's host exiting the thread): the
    // queue's thread then ends with it, and the jobs after it are not run. It asks Closing() of
    // its queue to know whether to run or to end as cancelled.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void Run(const CallQueue& queue) = 0;

    protected:
        Job() = default;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

    private:
        friend class CallQueue;
        Job* next_ = nullptr;
    };

    // An empty queue with no thread yet; the caller holds one reference. Throws std::bad_alloc.
    static CallQueue* Create();
    void Retain() noexcept;
    // Drops a reference; the last one frees the queue. Close() must have been called first.
    void Release() noexcept;

    // Takes `job` and queues it, starting the thread when there is none: true. False, with the
    // job not taken, once Close() has begun. Throws std::runtime_error when the thread cannot be
    // started (the job is not taken then either).
    bool Post(Job* job);

    // From now on every job runs as cancelled, and Post() takes none; returns at once. A job
    // under way sees Closing() from then on.
    void Stop() noexcept;
    // Stop(), then waits until every job has run and the thread has ended; on the queue's own
    // thread (a job closing its queue) it runs the rest itself instead, before it returns, and the
    // thread ends once that job is over. Any thread; never throws.
    void Close() noexcept;
    bool Closing() const noexcept;

private:
    class Worker;
    CallQueue() = default;
    ~CallQueue();
    // The thread's work: runs the jobs until the queue is closed and empty.
    void Serve();
    // Takes the first queued job, or null; with the lock held.
    Job* Take() noexcept;
    // Runs the jobs still queued, one by one, on the calling thread.
    void RunTheRest();

    std::atomic<unsigned> references_{1};
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    Job* first_ = nullptr;
    Job* last_ = nullptr;
    std::atomic<bool> closing_{false};
    // Set by a Close() on the queue's thread: the thread leaves once its job is over.
    bool orphaned_ = false;
    Worker* worker_ = nullptr;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
