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
#include <thread>

#include "common/Backend.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {

// Each queued event: its two lengths, then its type and its data.
struct EntryHeader {
    std::uint32_t typeLength;
    std::uint32_t dataLength;
};

// The most events, and bytes (at least one event, however large), that move between the
// listener and a dispatch under one lock: of a burst the listener holds back, and of the oldest
// events a dispatch that takes fewer than all copies out. The two meet on the lock once a batch
// rather than once an event.
constexpr std::size_t kBatchEvents = 512;
constexpr std::size_t kBatchBytes = 128 * 1024;
// Storage kept while nothing waits: a burst of large events does not keep its memory.
constexpr std::size_t kKeptStorage = 1024 * 1024;
// The size of event up to which a dispatch keeps its strings' memory for the next one.
constexpr std::size_t kKeptBetweenEvents = 64 * 1024;
// What the processors move between their caches at a time.
constexpr std::size_t kCacheLine = 64;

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

// The queue's lock. The listener and a dispatch hold it only for a copy, and a thread put to sleep
// for that long would wait far longer to be woken (tens of microseconds on a virtual machine)
// than the holder takes: a thread that finds it taken watches it for a while (reading only, so
// that the holder's release is not slowed), then yields the processor between looks.
class SpinLock {
public:
    void lock() noexcept {
        for (int spins = 0;; ++spins) {
            if (!taken_.exchange(true, std::memory_order_acquire)) {
                return;
            }
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins > kSpins) {
                    std::this_thread::yield();
                }
            }
        }
    }
    bool try_lock() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 2000;
    std::atomic<bool> taken_{false};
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

    // The fields below live on cache lines by who writes them: the listener writes its own at
    // every event and the lock's at every burst, a dispatch its own at every event, and a line
    // that both wrote would move between their processors each time.

    // Guards the fields up to `dropped`.
    alignas(kCacheLine) SpinLock mutex;
    std::condition_variable_any room;     // The listener waits here at the bound (kWait).
    std::condition_variable_any arrival;  // A dispatch waits here for the first event.
    Bytes queued;
    std::size_t count = 0;
    std::size_t bytes = 0;  // Of the types and data queued.
    bool signalled = false;
    bool listenerWaits = false;
    bool dispatchWaits = false;
    bool closed = false;

    alignas(kCacheLine) std::atomic<std::uint64_t> dropped{0};
    // The listener's own: events read in one burst, held back to join the queue together.
    Bytes staged;
    std::size_t stagedCount = 0;
    // The dispatch's own, used by one dispatch at a time: the batch taken and the strings it
    // hands to the client, whose memory is kept from one event to the next.
    alignas(kCacheLine) std::atomic<bool> dispatching{false};
    Bytes batch;
    Core::VelaString eventType;
    Core::VelaString eventData;

    // The process the queue was made in: in a forked child its lock and its waits may be held
    // by threads that do not exist there.
    alignas(kCacheLine) const unsigned long process = Core::Thread::CurrentProcessId();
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

    // An event dropped for lack of memory.
    void Lost(std::size_t size) noexcept {
        const std::uint64_t total = dropped.fetch_add(1) + 1;
        VELA_TRACE_LINE("no memory to queue an event of %lu bytes: dropped (%llu dropped in all)",
                        static_cast<unsigned long>(size), static_cast<unsigned long long>(total));
    }

    // Queues the event at `entry` (its header, type and data) as the bound says: once there is
    // room (kWait), or after the oldest made room (kDropOldest); not at all once closed. Under
    // `lock`, which a wait for room releases meanwhile.
    void Enqueue(std::unique_lock<SpinLock>& lock, const EntryHeader& header, const char* entry) {
        const std::size_t size = header.typeLength + header.dataLength;
        if (limits.whenFull == WhenFull::kWait) {
            while (!closed && !Fits(size)) {
                Arrived();  // What joined before this one is dispatched meanwhile.
                listenerWaits = true;
                // A timed wait: the untimed one of GCC 12's runtime binds a newer symbol than the
                // oldest systems the packages serve provide.
                room.wait_for(lock, std::chrono::hours(24));
            }
        } else {
            while (!closed && !Fits(size)) {
                DropOldest();
            }
        }
        if (closed) {
            return;
        }
        try {
            std::memcpy(queued.Append(sizeof header + size), entry, sizeof header + size);
        } catch (const std::bad_alloc&) {
            Lost(size);
            return;
        }
        ++count;
        bytes += size;
    }

    // After events joined: the handle is made ready, and a dispatch waiting for one woken. Under
    // the lock.
    void Arrived() noexcept {
        if (count == 0) {
            return;
        }
        if (!signalled) {
            Backend::SetReady(*signal);
            signalled = true;
        }
        if (dispatchWaits) {
            dispatchWaits = false;
            arrival.notify_one();
        }
    }

    // Once the queue is empty the handle is made not ready. Under the lock.
    void ClearIfEmpty() noexcept {
        if (count == 0 && signalled) {
            Backend::ClearReady(*signal);
            signalled = false;
        }
    }

    // Moves up to `most` of the oldest events into `batch`, which is empty; how many. Under the
    // lock.
    std::size_t Take(std::size_t most) {
        std::size_t taken = 0;
        if (most >= count) {
            // All of them: the blocks change hands, and the listener goes on in the batch's
            // emptied one, so that the lock is held for no copy at all.
            std::swap(queued, batch);
            taken = count;
            count = 0;
            bytes = 0;
        } else {
            std::size_t length = 0;
            const char* at = queued.Head();
            while (taken < most && taken < kBatchEvents && (taken == 0 || length < kBatchBytes)) {
                length += EntryLength(HeaderAt(at + length));
                ++taken;
            }
            std::memcpy(batch.Append(length), at, length);  // Nothing changes if this throws.
            queued.Consume(length);
            count -= taken;
            bytes -= length - taken * sizeof(EntryHeader);
        }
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
    Hold(eventType, eventData);
    Flush();
}

void EventQueue::Hold(const Core::VelaString& eventType, const Core::VelaString& eventData) {
    State& state = *state_;
    const std::size_t typeLength = eventType.length();
    const std::size_t dataLength = eventData.length();
    const EntryHeader header{static_cast<std::uint32_t>(typeLength),
                             static_cast<std::uint32_t>(dataLength)};
    try {
        char* at = state.staged.Append(sizeof header + typeLength + dataLength);
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + sizeof header, eventType.c_str(), typeLength);
        std::memcpy(at + sizeof header + typeLength, eventData.c_str(), dataLength);
        ++state.stagedCount;
    } catch (const std::bad_alloc&) {
        state.Lost(typeLength + dataLength);
    }
    if (state.stagedCount >= kBatchEvents || state.staged.Length() >= kBatchBytes) {
        Flush();
    }
}

void EventQueue::Flush() {
    State& state = *state_;
    if (state.stagedCount == 0) {
        return;
    }
    std::unique_lock<SpinLock> lock(state.mutex);
    const std::size_t stagedBytes = state.staged.Length() - state.stagedCount * sizeof(EntryHeader);
    if (!state.closed && state.count + state.stagedCount <= state.limits.maxEvents &&
        state.bytes + stagedBytes <= state.limits.maxBytes) {
        // Room for all of them, the common case: one copy. (The listener keeps its own block,
        // whose memory stays in its processor's cache: one that came back from a dispatch would
        // have to be fetched from the other's for every write.)
        try {
            std::memcpy(state.queued.Append(state.staged.Length()), state.staged.Head(),
                        state.staged.Length());
            state.count += state.stagedCount;
            state.bytes += stagedBytes;
        } catch (const std::bad_alloc&) {
            lock.unlock();
            for (; state.stagedCount != 0; --state.stagedCount) {
                state.Lost(EntryLength(HeaderAt(state.staged.Head())) - sizeof(EntryHeader));
                state.staged.Consume(EntryLength(HeaderAt(state.staged.Head())));
            }
            return;
        }
        state.staged.Consume(state.staged.Length());
        state.stagedCount = 0;
    } else {
        for (; state.stagedCount != 0; --state.stagedCount) {
            const EntryHeader header = HeaderAt(state.staged.Head());
            state.Enqueue(lock, header, state.staged.Head());
            state.staged.Consume(EntryLength(header));
        }
    }
    state.Arrived();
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

    std::unique_lock<SpinLock> lock(state.mutex);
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

bool EventQueue::OfAnotherProcess() const noexcept {
    return state_->OfAnotherProcess();
}

std::size_t EventQueue::Size() const {
    if (state_->OfAnotherProcess()) {
        return 0;
    }
    std::lock_guard<SpinLock> lock(state_->mutex);
    return state_->count;
}

void EventQueue::Close() noexcept {
    State& state = *state_;
    if (state.OfAnotherProcess()) {
        return;  // No thread of this process waits on it; its lock may be held by one of the
                 // parent's.
    }
    std::lock_guard<SpinLock> lock(state.mutex);
    state.closed = true;
    state.room.notify_all();
    state.arrival.notify_all();
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
