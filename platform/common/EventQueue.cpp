#include <VelaCore/Client/Pipes/EventQueue.h>
#include <VelaCore/Core/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/Backend.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {

// Each queued event: its two lengths, then its type and its data.
struct EntryHeader {
    std::uint32_t typeLength;
    std::uint32_t dataLength;
};

// Events a dispatch takes out of the queue under one lock (at least one, however large), so
// that the listener and the dispatch meet on the lock once per batch rather than per event.
constexpr std::size_t kBatchEvents = 64;
constexpr std::size_t kBatchBytes = 64 * 1024;
// Storage kept while nothing waits: a burst of large events does not keep its memory.
constexpr std::size_t kKeptStorage = 1024 * 1024;
// The size of event up to which a dispatch keeps its strings' memory for the next one.
constexpr std::size_t kKeptBetweenEvents = 64 * 1024;

// Bytes appended at the tail and taken from the head of one block, which moves its contents to
// the front, or grows, when the tail reaches its end.
class Bytes {
public:
    // Makes room for `length` more bytes at the tail; throws std::bad_alloc, changing nothing.
    char* Append(std::size_t length) {
        if (capacity_ - tail_ < length) {
            const std::size_t live = tail_ - head_;
            if (live + length <= capacity_ / 2) {
                std::memmove(storage_.get(), storage_.get() + head_, live);
            } else {
                std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
                while (capacity < 2 * (live + length)) {
                    capacity *= 2;
                }
                std::unique_ptr<char[]> grown(new char[capacity]);
                if (live != 0) {
                    std::memcpy(grown.get(), storage_.get() + head_, live);
                }
                storage_ = std::move(grown);
                capacity_ = capacity;
            }
            head_ = 0;
            tail_ = live;
        }
        char* at = storage_.get() + tail_;
        tail_ += length;
        return at;
    }
    const char* Head() const noexcept { return storage_.get() + head_; }
    std::size_t Length() const noexcept { return tail_ - head_; }
    // Takes `length` bytes from the head; the block is reset, or freed, once empty.
    void Consume(std::size_t length) noexcept {
        head_ += length;
        if (head_ == tail_) {
            head_ = tail_ = 0;
            if (capacity_ > kKeptStorage) {
                storage_.reset();
                capacity_ = 0;
            }
        }
    }

private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

EntryHeader HeaderAt(const char* at) noexcept {
    EntryHeader header;
    std::memcpy(&header, at, sizeof header);
    return header;
}

std::size_t EntryLength(const EntryHeader& header) noexcept {
    return sizeof header + header.typeLength + header.dataLength;
}

}  // namespace

struct EventQueue::State {
    explicit State(const Limits& bounds) : limits(bounds) {}

    const Limits limits;
    Backend::ReadySignal* signal = nullptr;

    // Guards everything below but `dropped` and `dispatching`.
    std::mutex mutex;
    std::condition_variable room;     // The listener waits here at the bound (kWait).
    std::condition_variable arrival;  // A dispatch waits here for the first event.
    Bytes queued;
    std::size_t count = 0;
    std::size_t bytes = 0;  // Of the types and data queued.
    bool signalled = false;
    bool listenerWaits = false;
    bool dispatchWaits = false;
    bool closed = false;

    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> dispatching{false};
    // The dispatch's own, used by one dispatch at a time: the batch taken and the strings it
    // hands to the client, whose memory is kept from one event to the next.
    Bytes batch;
    Core::VelaString eventType;
    Core::VelaString eventData;

    // The process the queue was made in: in a forked child its lock and its waits may be held
    // by threads that do not exist there.
    const unsigned long process = Core::Thread::CurrentProcessId();
    bool OfAnotherProcess() const noexcept { return process != Core::Thread::CurrentProcessId(); }

    // Whether an event of `size` bytes may join the queue now: an event over the byte bound
    // joins an empty queue only.
    bool Fits(std::size_t size) const noexcept {
        return count == 0 || (count < limits.maxEvents && bytes <= limits.maxBytes &&
                              limits.maxBytes - bytes >= size);
    }

    // Drops the oldest waiting event. Under the lock.
    void DropOldest() noexcept {
        const EntryHeader header = HeaderAt(queued.Head());
        const std::uint64_t total = dropped.fetch_add(1) + 1;
        VELA_TRACE_LINE(
            "event queue full (%lu events, %lu bytes): dropped the oldest event, \"%.*s\" of %lu "
            "data bytes (%llu dropped in all)",
            static_cast<unsigned long>(count), static_cast<unsigned long>(bytes),
            static_cast<int>(header.typeLength), queued.Head() + sizeof header,
            static_cast<unsigned long>(header.dataLength), static_cast<unsigned long long>(total));
        queued.Consume(EntryLength(header));
        --count;
        bytes -= header.typeLength + header.dataLength;
    }

    // Once the queue is empty the handle is made not ready. Under the lock.
    void ClearIfEmpty() noexcept {
        if (count == 0 && signalled) {
            Backend::ClearReady(*signal);
            signalled = false;
        }
    }

    // Moves up to `most` of the oldest events into `batch`; how many. Under the lock.
    std::size_t Take(std::size_t most) {
        std::size_t taken = 0;
        std::size_t length = 0;
        const char* at = queued.Head();
        while (taken < count && taken < most && taken < kBatchEvents &&
               (taken == 0 || length < kBatchBytes)) {
            length += EntryLength(HeaderAt(at + length));
            ++taken;
        }
        if (taken == 0) {
            return 0;
        }
        std::memcpy(batch.Append(length), at, length);  // Nothing changes if this throws.
        const std::size_t payload = length - taken * sizeof(EntryHeader);
        queued.Consume(length);
        count -= taken;
        bytes -= payload;
        ClearIfEmpty();
        if (listenerWaits) {
            listenerWaits = false;
            room.notify_one();
        }
        return taken;
    }
};

EventQueue::EventQueue(const Limits& limits) {
    if (limits.maxEvents == 0 || limits.maxBytes == 0) {
        throw std::invalid_argument("an event queue's bounds must be at least 1");
    }
    std::unique_ptr<State> state(new State(limits));
    state->signal = Backend::NewReadySignal();
    if (state->signal == nullptr) {
        throw std::runtime_error("no handle left for the event queue's ready signal");
    }
    state_ = state.release();
}

EventQueue::~EventQueue() {
    Backend::CloseReadySignal(state_->signal);
    // A forked child's copy is left as the fork made it: destroying a wait that a thread of the
    // parent was in would wait for that thread forever.
    if (!state_->OfAnotherProcess()) {
        delete state_;
    }
}

void EventQueue::OnEventReceived(const Core::VelaString& eventType,
                                 const Core::VelaString& eventData) {
    State& state = *state_;
    const std::size_t typeLength = eventType.length();
    const std::size_t dataLength = eventData.length();
    const std::size_t size = typeLength + dataLength;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.limits.whenFull == WhenFull::kWait) {
        while (!state.closed && !state.Fits(size)) {
            state.listenerWaits = true;
            state.room.wait(lock);
        }
    } else {
        while (!state.closed && !state.Fits(size)) {
            state.DropOldest();
        }
    }
    if (state.closed) {
        return;
    }
    const EntryHeader header{static_cast<std::uint32_t>(typeLength),
                             static_cast<std::uint32_t>(dataLength)};
    char* at = nullptr;
    try {
        at = state.queued.Append(sizeof header + size);
    } catch (const std::bad_alloc&) {
        const std::uint64_t total = state.dropped.fetch_add(1) + 1;
        VELA_TRACE_LINE("no memory to queue an event of %lu bytes: dropped (%llu dropped in all)",
                        static_cast<unsigned long>(size), static_cast<unsigned long long>(total));
        return;
    }
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + sizeof header, eventType.c_str(), typeLength);
    std::memcpy(at + sizeof header + typeLength, eventData.c_str(), dataLength);
    ++state.count;
    state.bytes += size;
    if (!state.signalled) {
        Backend::SetReady(*state.signal);
        state.signalled = true;
    }
    if (state.dispatchWaits) {
        state.dispatchWaits = false;
        state.arrival.notify_one();
    }
}

EventQueue::DispatchResult EventQueue::Dispatch(IEventClient& client, std::size_t maxEvents,
                                                unsigned timeoutMs, std::size_t& dispatched) {
    dispatched = 0;
    State& state = *state_;
    if (state.OfAnotherProcess()) {
        return DispatchResult::kOtherProcess;
    }
    if (state.dispatching.exchange(true)) {
        return DispatchResult::kBusy;
    }
    struct Dispatching {
        State& state;
        ~Dispatching() {
            // Also when the client threw: what it left of the batch is not dispatched later.
            state.batch.Consume(state.batch.Length());
            state.dispatching.store(false);
        }
    } const guard{state};

    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.count == 0 && timeoutMs != 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (state.count == 0 && !state.closed) {
            state.dispatchWaits = true;
            if (state.arrival.wait_until(lock, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        state.dispatchWaits = false;
    }
    const std::size_t limit = maxEvents != 0 ? maxEvents : state.count;
    while (dispatched < limit) {
        const std::size_t taken = state.Take(limit - dispatched);
        if (taken == 0) {
            break;
        }
        lock.unlock();
        for (std::size_t i = 0; i < taken; ++i) {
            const EntryHeader header = HeaderAt(state.batch.Head());
            const char* type = state.batch.Head() + sizeof header;
            state.eventType.Assign(type, header.typeLength);
            state.eventData.Assign(type + header.typeLength, header.dataLength);
            state.batch.Consume(EntryLength(header));
            client.OnEventReceived(state.eventType, state.eventData);
            ++dispatched;
            // What a large event needed is not kept for the next one.
            if (header.dataLength > kKeptBetweenEvents) {
                state.eventData = Core::VelaString();
            }
        }
        lock.lock();
    }
    return DispatchResult::kDone;
}

std::intptr_t EventQueue::Handle() const noexcept {
    return Backend::ReadyHandle(*state_->signal);
}

std::uint64_t EventQueue::Dropped() const noexcept {
    return state_->dropped.load();
}

std::size_t EventQueue::Size() const {
    if (state_->OfAnotherProcess()) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->count;
}

void EventQueue::Close() noexcept {
    State& state = *state_;
    if (state.OfAnotherProcess()) {
        return;  // No thread of this process waits on it; its lock may be held by one of the
                 // parent's.
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.closed = true;
    state.room.notify_all();
    state.arrival.notify_all();
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
