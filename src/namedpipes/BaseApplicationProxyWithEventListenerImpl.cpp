#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Platform::FailureGuard;
using Vela::Core::VelaString;

namespace {
// Handlers of one event type that a dispatch copies onto the stack rather than the heap.
constexpr std::size_t kStackSnapshot = 16;

bool Contains(const BaseApplicationProxyWithEventListenerImpl::HandlerList& list,
              Events::IEventHandler* handler) {
    return std::find(list.begin(), list.end(), handler) != list.end();
}
}  // namespace

BaseApplicationProxyWithEventListenerImpl::BaseApplicationProxyWithEventListenerImpl(
    const char* name, const Vela::Client::Pipes::EventQueue::Limits* queued)
    : pipeName_(name), connection_(new BaseApplicationProxyImpl(name)), eventListener_(nullptr) {
    if (queued != nullptr) {
        try {
            queue_ = new Vela::Client::Pipes::EventQueue(*queued);
        } catch (...) {
            delete connection_;
            throw;
        }
    }
}

BaseApplicationProxyWithEventListenerImpl::~BaseApplicationProxyWithEventListenerImpl() {
    FailureGuard([&] {
        Shutdown();
        delete connection_;
        connection_ = nullptr;
        delete queue_;
        queue_ = nullptr;
    });
}

void BaseApplicationProxyWithEventListenerImpl::Shutdown() noexcept {
    FailureGuard([&] {
        // A handler may be in a request, or start one, until the listener has stopped: the
        // connection fails those at once and goes only after the listener.
        if (connection_ != nullptr) {
            connection_->Close();
        }
        // A listener waiting for room in the queue is let go, so that it sees its cancel.
        if (queue_ != nullptr) {
            queue_->Close();
        }
        FailureGuard([&] { StopEventListener(); });
    });
}

bool BaseApplicationProxyWithEventListenerImpl::DispatchingOnThisThread() const noexcept {
    return dispatching_.load() == std::this_thread::get_id();
}

VelaString BaseApplicationProxyWithEventListenerImpl::Execute(const VelaString& data,
                                                              const CallSettings& settings) {
    return BaseApplicationProxyImpl::Of(connection_).Execute(data, settings);
}

VelaString BaseApplicationProxyWithEventListenerImpl::RegisterClient(const VelaString& data,
                                                                     const CallSettings& settings) {
    VelaString result = BaseApplicationProxyImpl::Of(connection_).RegisterClient(data, settings);
    if (!result.empty()) {
        FailureGuard([&] { StartEventListener(); });
    }
    return result;
}

void BaseApplicationProxyWithEventListenerImpl::DeRegisterClient(const VelaString& data,
                                                                 const CallSettings& settings) {
    FailureGuard([&] {
        if (connection_ != nullptr) {
            connection_->DeRegisterClient(data, settings);
        }
    });
}

void BaseApplicationProxyWithEventListenerImpl::SetRequestTimeout(unsigned milliseconds) noexcept {
    if (connection_ != nullptr) {
        connection_->SetRequestTimeout(milliseconds);
    }
}

void BaseApplicationProxyWithEventListenerImpl::SetSpin(unsigned microseconds) noexcept {
    if (connection_ != nullptr) {
        connection_->SetSpin(microseconds);
    }
}

void BaseApplicationProxyWithEventListenerImpl::Cancel() noexcept {
    if (connection_ != nullptr) {
        connection_->Cancel();
    }
}

void BaseApplicationProxyWithEventListenerImpl::StartEventListener() {
    // A listener from an earlier registration is kept: it reconnects to the event pipe by
    // itself, and replacing it would mean joining it, which a handler calling RegisterClient on
    // the listener's own thread could never do.
    if (eventListener_ != nullptr) {
        return;
    }
    const VelaString eventPipeName = pipeName_ + VelaString("Event");
    eventListener_ = queue_ != nullptr
                         ? new Vela::Client::Pipes::EventListener(eventPipeName, queue_)
                         : new Vela::Client::Pipes::EventListener(eventPipeName, this);
    eventListener_->Start();
}

void BaseApplicationProxyWithEventListenerImpl::StopEventListener() {
    if (eventListener_ == nullptr) {
        return;
    }
    eventListener_->Cancel();
    eventListener_->Join();
    delete eventListener_;
    eventListener_ = nullptr;
}

std::unique_lock<std::recursive_mutex> BaseApplicationProxyWithEventListenerImpl::LockForChange() {
    if (dispatching_.load() == std::this_thread::get_id()) {
        // A handler's own change: the dispatch under way holds the lock already.
        return std::unique_lock<std::recursive_mutex>(handlersMutex_);
    }
    // The mutex is not fair: a dispatch that ends would take the lock again for the next event
    // ahead of a thread that has waited through this one. Holding the turnstile while waiting
    // keeps the next dispatch out until the change has the lock.
    struct Waiting {
        std::atomic<int>& changes;
        ~Waiting() { changes.fetch_sub(1); }
    } const waiting{changesWaiting_};
    changesWaiting_.fetch_add(1);
    const std::lock_guard<std::mutex> turn(changeTurn_);
    return std::unique_lock<std::recursive_mutex>(handlersMutex_);
}

template <class Change>
void BaseApplicationProxyWithEventListenerImpl::ChangeTable(Events::IEventHandler* handler,
                                                            Change&& change) {
    if (handler == nullptr) {
        return;
    }
    // A lock that cannot be taken changes nothing; a change that fails leaves the lock free.
    FailureGuard([&] {
        const std::unique_lock<std::recursive_mutex> lock = LockForChange();
        FailureGuard(change);
    });
}

void BaseApplicationProxyWithEventListenerImpl::RegisterEventHandler(
    Events::IEventHandler* handler) {
    ChangeTable(handler, [&] {
        const VelaString type = handler->GetHandledEventType();
        // No duplicate test: a handler registered twice is called twice.
        eventHandlers_[type].push_back(handler);
    });
}

void BaseApplicationProxyWithEventListenerImpl::DeRegisterEventHandler(
    Events::IEventHandler* handler) {
    ChangeTable(handler, [&] {
        if (eventHandlers_.find(handler->GetHandledEventType()) == eventHandlers_.end()) {
            return;
        }
        // Asked again: a handler whose answer changed is looked for under its new type.
        HandlerList& list = eventHandlers_[handler->GetHandledEventType()];
        const auto kept = std::remove(list.begin(), list.end(), handler);
        if (kept != list.end()) {
            list.erase(kept, list.end());
            ++removals_;
        }
    });
}

namespace {
// Marks the dispatch under way as this thread's, until its end (also when a handler ends the
// thread: another thread may get this one's id later).
struct Dispatching {
    explicit Dispatching(std::atomic<std::thread::id>& dispatching) : thread(dispatching) {
        thread.store(std::this_thread::get_id());
    }
    ~Dispatching() { thread.store(std::thread::id()); }
    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;
    std::atomic<std::thread::id>& thread;
};
}  // namespace

void BaseApplicationProxyWithEventListenerImpl::OnEventReceived(const VelaString& eventType,
                                                                const VelaString& eventData) {
    // Taken outside the guard: a lock that cannot be taken is the listener's to hear about. A
    // change waiting at the turnstile goes first.
    { const std::lock_guard<std::mutex> turn(changeTurn_); }
    const std::lock_guard<std::recursive_mutex> lock(handlersMutex_);
    const Dispatching dispatching(dispatching_);
    DispatchLocked(eventType, eventData);
}

// The queue's events are dispatched as OnEventReceived dispatches each, with the handler lock
// kept from one event to the next for as long as no change waits for it: the queue hands over
// a run of events at a time, and the lock's round trip would be much of each one's cost.
class BaseApplicationProxyWithEventListenerImpl::QueuedDispatch
    : public Vela::Client::Pipes::IEventClient {
public:
    explicit QueuedDispatch(BaseApplicationProxyWithEventListenerImpl& channel)
        : channel_(channel) {}
    QueuedDispatch(const QueuedDispatch&) = delete;
    QueuedDispatch& operator=(const QueuedDispatch&) = delete;

    void OnEventReceived(const VelaString& eventType, const VelaString& eventData) override {
        if (!lock_.owns_lock() || channel_.changesWaiting_.load() != 0) {
            if (lock_.owns_lock()) {
                lock_.unlock();
            }
            { const std::lock_guard<std::mutex> turn(channel_.changeTurn_); }
            lock_ = std::unique_lock<std::recursive_mutex>(channel_.handlersMutex_);
        }
        // Marked at the first event only: a dispatch that the queue refused, as one under way
        // already, must not touch the mark of the one under way.
        if (!dispatching_) {
            dispatching_.emplace(channel_.dispatching_);
        }
        channel_.DispatchLocked(eventType, eventData);
    }

private:
    BaseApplicationProxyWithEventListenerImpl& channel_;
    // Declared before the lock, so that the mark goes after the lock is let go.
    std::optional<Dispatching> dispatching_;
    std::unique_lock<std::recursive_mutex> lock_;
};

Vela::Client::Pipes::EventQueue::DispatchResult
BaseApplicationProxyWithEventListenerImpl::DispatchQueued(std::size_t maxEvents, unsigned timeoutMs,
                                                          std::size_t& dispatched) {
    QueuedDispatch dispatch(*this);
    return queue_->Dispatch(dispatch, maxEvents, timeoutMs, dispatched);
}

void BaseApplicationProxyWithEventListenerImpl::DispatchLocked(const VelaString& eventType,
                                                               const VelaString& eventData) {
    FailureGuard([&] {
        const auto entry = eventHandlers_.find(eventType);
        if (entry == eventHandlers_.end()) {
            return;
        }
        // Handlers may (de)register during the calls; this event goes over the list as it was,
        // less those deregistered meanwhile. A short list is copied onto the stack, so that an
        // event costs no allocation.
        const HandlerList& list = entry->second;
        Events::IEventHandler* onStack[kStackSnapshot];
        HandlerList onHeap;
        Events::IEventHandler* const* snapshot = onStack;
        if (list.size() <= kStackSnapshot) {
            std::copy(list.begin(), list.end(), onStack);
        } else {
            onHeap = list;
            snapshot = onHeap.data();
        }
        const std::size_t count = list.size();
        const std::size_t removalsBefore = removals_;
        for (std::size_t i = 0; i < count; ++i) {
            if (removals_ != removalsBefore && !Contains(entry->second, snapshot[i])) {
                continue;
            }
            snapshot[i]->HandleEvent(eventType, eventData);
        }
    });
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
