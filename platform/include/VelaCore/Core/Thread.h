#ifndef VELACORE_CORE_THREAD_H
#define VELACORE_CORE_THREAD_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core {

// A thread of the platform. A subclass puts its work in Run() and, if Run() can block, makes
// PerformCancel() unblock it.
//
// Start(), Cancel() and Join() may be called from any thread; on the thread itself Join()
// returns at once, and deleting the object there lets the thread finish on its own. A subclass
// whose Run() uses its own members must be cancelled and joined before its destructor finishes (the
// base destructor joins as a last resort, but by then the subclass is gone).
class VELACORE_API Thread : public AllocatableObject {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs Run() on a new thread and returns. Throws std::runtime_error when the thread cannot
    // be created or was started before.
    void Start();
    // Asks Run() to return: marks the thread cancelled, then calls PerformCancel(). Returns at
    // once; may be called before Start(), more than once, and from any thread.
    void Cancel();
    // Waits until Run() has returned. Returns at once when the thread was never started or was
    // joined before.
    void Join();
    // True once Cancel() has been called.
    bool IsCancelled() const noexcept;

    // Called inside a catch (...): rethrows the exception being handled when it is the unwinding
    // of a cancelled or exiting thread (POSIX), which must not be stopped; otherwise returns.
    static void PassThreadExit();
    // The calling process's id. A thread started in another process (the parent of a forked
    // child) does not exist in this one, so nobody here may wait for it or for what it holds.
    // Never blocks or throws.
    static unsigned long CurrentProcessId() noexcept;

protected:
    virtual void Run() = 0;
    // Called by Cancel() after the cancel mark is set; the default does nothing.
    virtual void PerformCancel();

private:
    struct State;
    State* state_;
};

}  // namespace Corvane::Wexel::Vela::Core

#endif
