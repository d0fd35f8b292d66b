#ifndef VELACORE_CLIENT_PIPES_EVENTQUEUE_H
#define VELACORE_CLIENT_PIPES_EVENTQUEUE_H

#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

#include <cstddef>
#include <cstdint>

namespace Corvane::Wexel::Vela::Client::Pipes {

// Events kept for an application that runs their handlers on a thread of its own. An
// EventListener given the queue as its client only reads and queues; Dispatch() hands the
// waiting events, in the order they arrived, to another client on the calling thread. Handle()
// is ready while events wait, for the application's event loop to wait on beside its other
// sources.
//
// The queue is bounded by a count of events and a total of their bytes (type and data). An event
// larger than the byte bound is taken alone, when nothing else waits. At the bound the queue
// either makes the listener wait until a dispatch has made room (so it stops reading and the
// server's writes wait in turn: nothing is lost), or drops the oldest waiting events, counted by
// Dropped() and each named on the VELA_TRACE line.
//
// In a process forked from the one that made it, the queue is the parent's: nothing of it is
// dispatched or waited on there, and destroying it there frees only this process's handle.
class VELACORE_API EventQueue : public IEventClient {
public:
    enum class WhenFull {
        kWait,        // The listener waits for room.
        kDropOldest,  // The oldest waiting events make room.
    };
    struct Limits {
        std::size_t maxEvents;  // At least 1.
        std::size_t maxBytes;   // At least 1.
        WhenFull whenFull;
    };

    // Throws std::runtime_error when the system has no handle to spare, std::invalid_argument
    // for a bound of 0.
    explicit EventQueue(const Limits& limits);
    // No other thread may be in the queue any more (Close() first, then stop the listener).
    ~EventQueue() override;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The listener's side: copies the event in. With kWait at the bound it blocks until there is
    // room or Close(). After Close() it drops the event. Memory lacking for it drops it too
    // (counted). Throws nothing but a thread's exit.
    void OnEventReceived(const Core::VelaString& eventType,
                         const Core::VelaString& eventData) override;
    // As OnEventReceived, for a listener that reads a burst of events: the event is held back,
    // up to a batch, to join the queue with the ones after it in one step. Flush() lets every
    // event held back join; the listener calls it before it waits for more. The listener's
    // thread only.
    void Hold(const Core::VelaString& eventType, const Core::VelaString& eventData);
    void Flush();

    enum class DispatchResult {
        kDone,
        kBusy,          // Another dispatch is under way, on another thread or on this one.
        kOtherProcess,  // This is a forked child: the queue is the parent's.
    };

    // Waits up to `timeoutMs` for an event when none waits, then calls
    // client.OnEventReceived on this thread for each waiting event in order, at most
    // `maxEvents` of them (0: those that waited when the dispatch began, not those that come
    // meanwhile); `dispatched` counts the calls that returned. The type and data are valid during
    // the call only. One dispatch at a time: a second one, from another thread or from inside a
    // call of the first, is refused (kBusy). What client.OnEventReceived throws ends the dispatch
    // and goes on to the caller; the events taken with the one that threw are lost. Throws
    // std::bad_alloc when memory lacks for the events (they stay queued).
    DispatchResult Dispatch(IEventClient& client, std::size_t maxEvents, unsigned timeoutMs,
                            std::size_t& dispatched);

    // The descriptor (POSIX: readable while events wait) or event HANDLE (Windows: signalled
    // while events wait), as a number. Owned by the queue: not to be read, reset or closed.
    std::intptr_t Handle() const noexcept;
    // How many events were dropped at the bound, or for lack of memory, so far.
    std::uint64_t Dropped() const noexcept;
    // How many events wait now.
    std::size_t Size() const;
    // Whether this is a forked child's copy of the queue, which gives the child nothing.
    bool OfAnotherProcess() const noexcept;

    // Ends a wait of the listener for room and of a dispatch for an event; later events are
    // dropped without being counted. Any thread; never blocks for long.
    void Close() noexcept;

private:
    struct State;
    State* state_;
};

}  // namespace Corvane::Wexel::Vela::Client::Pipes

#endif
