#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENERIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENERIMPL_H

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventQueue.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Events/IEventHandler.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "namedpipes/CallSettings.h"
#include "sdk/velastlallocator.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The event channel of an event-listening proxy: its request connection, the handler table with
// its lock, and the listener whose client this object is. The listener calls OnEventReceived on
// its own thread; everything else comes from the proxy.
//
// IEventClient is already an AllocatableObject, so the object is created and deleted through
// that base's class operators.
class BaseApplicationProxyWithEventListenerImpl : public Vela::Client::Pipes::IEventClient {
public:
    using HandlerList =
        std::vector<Events::IEventHandler*, velastlallocator<Events::IEventHandler*>>;
    // Keyed by event type; the tree's nodes come from the default allocator.
    using HandlerTable = std::map<Vela::Core::VelaString, HandlerList>;

    // Keeps the name and creates the connection; opens and starts nothing. With `queued` the
    // events are queued instead (the C interface's queued mode): the listener only reads them
    // into the queue, and DispatchQueued() runs their handlers on the thread that calls it. Throws
    // when the queue cannot be made.
    explicit BaseApplicationProxyWithEventListenerImpl(
        const char* pipeName, const Vela::Client::Pipes::EventQueue::Limits* queued = nullptr);
    // Wakes the connection (a request in flight, a handler's too, fails; later ones fail at
    // once), then cancels, joins and deletes the listener, then deletes the connection (closing
    // the request pipe without a message) and the queue with what still waits in it. Must not
    // run on the listener's thread, nor overlap a dispatch of the queue.
    ~BaseApplicationProxyWithEventListenerImpl() override;
    BaseApplicationProxyWithEventListenerImpl(const BaseApplicationProxyWithEventListenerImpl&) =
        delete;
    BaseApplicationProxyWithEventListenerImpl& operator=(
        const BaseApplicationProxyWithEventListenerImpl&) = delete;

    // Hands the event to the handlers filed under its type, in order of registration, with the
    // handler lock held across the calls; a handler deregistered meanwhile is skipped. A failing
    // handler ends this event's dispatch only. A registration or deregistration waiting for the
    // lock gets it before this dispatch starts. Throws std::system_error only when a lock cannot
    // be taken.
    void OnEventReceived(const Vela::Core::VelaString& eventType,
                         const Vela::Core::VelaString& eventData) override;

    // The requests, on the connection; a non-empty registration reply also starts the listener,
    // unless one is in the slot already. DeRegisterClient reports nothing, but lets a thread's exit
    // through.
    Vela::Core::VelaString Execute(const Vela::Core::VelaString& data,
                                   const CallSettings& settings = CallSettings{});
    Vela::Core::VelaString RegisterClient(const Vela::Core::VelaString& data,
                                          const CallSettings& settings = CallSettings{});
    void DeRegisterClient(const Vela::Core::VelaString& data,
                          const CallSettings& settings = CallSettings{});
    void SetRequestTimeout(unsigned milliseconds) noexcept;
    void SetSpin(unsigned microseconds) noexcept;
    void Cancel() noexcept;

    // Takes the channel down while its object stays whole: the connection fails every request
    // from now on (one in flight is woken), then the listener is stopped and joined, so that no
    // handler runs when it returns. The destructor does the same; an owner whose handlers may
    // still reach it through its own members calls this first. Must not run on the listener's
    // thread. Never throws.
    void Shutdown() noexcept;
    // True while a dispatch runs on the calling thread (a handler of this channel called it).
    bool DispatchingOnThisThread() const noexcept;
    // The queue of a channel made with one, or null.
    Vela::Client::Pipes::EventQueue* Queue() noexcept { return queue_; }
    // Dispatches the queue's waiting events on this thread (Queue() must not be null), each as
    // OnEventReceived dispatches one: see EventQueue::Dispatch.
    Vela::Client::Pipes::EventQueue::DispatchResult DispatchQueued(std::size_t maxEvents,
                                                                   unsigned timeoutMs,
                                                                   std::size_t& dispatched);

    // The handler table; never throw (but let a thread's exit through).
    void RegisterEventHandler(Events::IEventHandler* handler);
    void DeRegisterEventHandler(Events::IEventHandler* handler);

private:
    friend struct EventChannelProbe;  // The unit tests' view of the table and the lock.

    class QueuedDispatch;

    void StartEventListener();
    void StopEventListener();
    // The handlers of one event, with the handler lock held and the dispatch marked as this
    // thread's.
    void DispatchLocked(const Vela::Core::VelaString& eventType,
                        const Vela::Core::VelaString& eventData);
    // Takes the handler lock for a change of the table. Off the listener's thread a change waits
    // at the turnstile first, so that a dispatch that ends lets it in before the next one.
    std::unique_lock<std::recursive_mutex> LockForChange();
    // Runs `change` of the table for `handler` (null: nothing) under that lock, inside the
    // failure guards.
    template <class Change>
    void ChangeTable(Events::IEventHandler* handler, Change&& change);

    Vela::Core::VelaString pipeName_;
    BaseApplicationProxyImpl* connection_;
    HandlerTable eventHandlers_;
    Vela::Client::Pipes::EventListener* eventListener_;
    std::recursive_mutex handlersMutex_;
    // Held by a change while it waits for the handler lock; each dispatch passes through it
    // before it takes that lock.
    std::mutex changeTurn_;
    // How many changes are at the turnstile or past it waiting for the lock: a queued dispatch
    // that keeps the lock between events lets them in when there are any.
    std::atomic<int> changesWaiting_{0};
    // The thread of the dispatch under way, whose handlers take the handler lock again directly.
    std::atomic<std::thread::id> dispatching_{};
    // Counts the deregistrations that removed a handler, so that a dispatch knows when to look
    // whether the rest of its snapshot is still registered. Under the handler lock.
    std::size_t removals_ = 0;
    // Owned; null unless the events are queued. The listener's client when there is one.
    Vela::Client::Pipes::EventQueue* queue_ = nullptr;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
