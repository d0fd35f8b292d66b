#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Client/Pipes/EventQueue.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "common/Backend.h"
#include "common/PipeHandle.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {
using Clock = std::chrono::steady_clock;
// While the server is away the listener sleeps: where the pipe's directory can be watched it
// tries again when the event pipe appears, and at the longest wait as a safety net (a server
// that came back without a change the watch sees, such as a full backlog); where it cannot, the
// waits between attempts double from the first back-off up to the longest wait.
constexpr std::chrono::milliseconds kLongestWait(10000);
constexpr std::chrono::milliseconds kFirstBackOff(100);
// After the start, a lost connection and each notice that the pipe appeared, a few quick
// attempts first, doubling from the first to the last (about a second in all): a server is
// there a moment after it makes its socket, or back soon after it dropped a connection.
constexpr std::chrono::milliseconds kFirstQuickRetry(1);
constexpr std::chrono::milliseconds kLastQuickRetry(512);
// Connections at least this far apart, so that a server that accepts and closes at once cannot
// drive a busy loop.
constexpr std::chrono::milliseconds kConnectionSpacing(100);
// The size of event up to which the listener keeps its memory for the next one.
constexpr std::size_t kKeptBetweenEvents = 64 * 1024;
}  // namespace

namespace Listening {

// What the listener's thread shares with Cancel().
struct Shared {
    Shared(const Core::VelaString& name, IEventClient* eventClient, EventQueue* eventQueue)
        : pipeName(name), client(eventClient), queue(eventQueue) {}

    const Core::VelaString pipeName;
    IEventClient* const client;
    EventQueue* const queue;  // The client, when it is a queue.

    // Guards `cancelled`, `pipe` and `watch`, so that Cancel() either sees what the listener
    // blocks on and wakes it or the listener sees the cancel mark before it blocks.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    Backend::Pipe* pipe = nullptr;
    // Set only while the server is away, and only by the listener's thread.
    Backend::PipeWatch* watch = nullptr;

    // Kept from one event to the next, so that an event of the same type as the one before
    // costs no new type string.
    Core::VelaString eventType;
    Core::VelaString eventData;

    // The process the listener was made in. In a forked child the listener's thread, if it ran,
    // is the parent's: the lock and the wake-up may be held or waited on by a thread that does
    // not exist here.
    const unsigned long process = Core::Thread::CurrentProcessId();
    bool OfAnotherProcess() const noexcept { return process != Core::Thread::CurrentProcessId(); }
};

// The event pipe while it is connected: published to Cancel(), which wakes it, and closed on
// every way out, a thread's exit included.
class ConnectedPipe {
public:
    ConnectedPipe(Shared& shared, Backend::Pipe* pipe) noexcept : shared_(shared), pipe_(pipe) {}
    ~ConnectedPipe() {
        {
            std::lock_guard<std::mutex> lock(shared_.mutex);
            shared_.pipe = nullptr;
        }
        Backend::ClosePipe(pipe_);
    }
    ConnectedPipe(const ConnectedPipe&) = delete;
    ConnectedPipe& operator=(const ConnectedPipe&) = delete;
    Backend::Pipe& Get() const noexcept { return *pipe_; }

private:
    Shared& shared_;
    Backend::Pipe* const pipe_;
};

// When the next attempt to connect is due.
class Schedule {
public:
    Clock::time_point Next() const noexcept { return next_; }
    // At once, then quickly: the listener starts, or the watch saw the pipe appear.
    void Quick(Clock::time_point now) noexcept {
        next_ = now;
        quick_ = kFirstQuickRetry;
    }
    // A connection ended: the next attempt a connection's spacing after the last one began.
    void Disconnected(Clock::time_point now) noexcept {
        Quick(now > connected_ + kConnectionSpacing ? now : connected_ + kConnectionSpacing);
        backOff_ = kFirstBackOff;
    }
    void Connected(Clock::time_point now) noexcept { connected_ = now; }
    // An attempt failed: quickly while that phase lasts, then at the longest wait where the
    // directory is watched, else after a back-off that doubles up to it.
    void Failed(Clock::time_point now, bool watched) noexcept {
        if (quick_ <= kLastQuickRetry) {
            next_ = now + quick_;
            quick_ *= 2;
        } else if (watched) {
            next_ = now + kLongestWait;
        } else {
            next_ = now + backOff_;
            backOff_ = backOff_ * 2 < kLongestWait ? backOff_ * 2 : kLongestWait;
        }
    }

private:
    Clock::time_point next_ = Clock::now();
    Clock::time_point connected_{};
    std::chrono::milliseconds quick_ = kFirstQuickRetry;
    std::chrono::milliseconds backOff_ = kFirstBackOff;
};

// Closes the watch, if any: the listener no longer needs it once connected or cancelled.
void DropWatch(Shared& shared) noexcept {
    Backend::PipeWatch* watch = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        watch = shared.watch;
        shared.watch = nullptr;
    }
    Backend::CloseWatch(watch);
}

// Sleeps until the next attempt is due, the watch sees the pipe appear (an attempt at once, then
// quick ones), or a cancel; false once cancelled.
bool AwaitAttempt(Shared& shared, Schedule& schedule) {
    Backend::PipeWatch* watch = nullptr;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (shared.watch == nullptr) {
            return !shared.wake.wait_until(lock, schedule.Next(), [&] { return shared.cancelled; });
        }
        if (shared.cancelled) {
            return false;
        }
        watch = shared.watch;
    }
    // Only this thread closes the watch; Cancel() wakes it.
    switch (Backend::AwaitPipe(*watch, schedule.Next())) {
        case Backend::WatchResult::kWoken:
            return false;
        case Backend::WatchResult::kChanged:
            schedule.Quick(Clock::now());
            return true;
        case Backend::WatchResult::kFailed:
            DropWatch(shared);
            return true;
        case Backend::WatchResult::kTimedOut:
            return true;
    }
    return true;
}

// Connects to the event pipe, an attempt at a time as `schedule` says; the pipe, now published,
// or null once cancelled.
Backend::Pipe* Connect(Shared& shared, Schedule& schedule) {
    const bool valid = Vela::Pipes::IsValidPipeName(shared.pipeName);
    for (;;) {
        if (!AwaitAttempt(shared, schedule)) {
            DropWatch(shared);
            return nullptr;
        }
        // A listener never waits for a busy server: a cancel must not wait behind the open.
        Backend::Pipe* pipe = nullptr;
        if (valid && Backend::OpenPipe(shared.pipeName, 0, pipe) == Backend::Outcome::kDone) {
            DropWatch(shared);
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.cancelled) {
                Backend::ClosePipe(pipe);
                return nullptr;
            }
            shared.pipe = pipe;
            schedule.Connected(Clock::now());
            return pipe;
        }
        const auto now = Clock::now();
        bool watched = false;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            watched = shared.watch != nullptr;
        }
        if (!watched && valid) {
            // Set once the server is found away, and tried again at each later attempt while it
            // cannot be set. The pipe may have appeared just before the watch: one more attempt
            // now.
            if (Backend::PipeWatch* made = Backend::WatchPipe(shared.pipeName)) {
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.watch = made;
                if (shared.cancelled) {
                    Backend::WakeWatch(*made);
                }
                continue;
            }
        }
        schedule.Failed(now, watched);
    }
}

// Hands each event on `pipe` to the client until the pipe ends: true when the listener is to
// connect again (the server closed it, or the stream broke), false when it was cancelled.
bool Pump(Shared& shared, const Core::Thread& listener, Backend::Pipe& pipe) {
    try {
        const char* message = nullptr;
        std::size_t length = 0;
        for (;;) {
            // Events held back for the queue join it before a read that may wait.
            if (shared.queue != nullptr && !Backend::MessageWaiting(pipe)) {
                shared.queue->Flush();
            }
            const Backend::ReadResult result = Backend::ReadMessage(pipe, message, length);
            if (result != Backend::ReadResult::kMessage) {
                return result == Backend::ReadResult::kClosed;
            }
            // An event read after Cancel() is not delivered.
            if (listener.IsCancelled()) {
                return false;
            }
            if (!EventMessage::Decode(message, length, shared.eventType, shared.eventData)) {
                VELA_TRACE_LINE("dropped a malformed event message (%lu bytes)",
                                static_cast<unsigned long>(length));
                continue;
            }
            // A failing client loses that event only; the connection stays.
            try {
                if (shared.queue != nullptr) {
                    // Events that came together join the queue together.
                    shared.queue->Hold(shared.eventType, shared.eventData);
                } else {
                    shared.client->OnEventReceived(shared.eventType, shared.eventData);
                }
            } catch (...) {
                Core::Thread::PassThreadExit();
            }
            // What a large event needed is not kept for the rest of the connection.
            if (length > kKeptBetweenEvents) {
                shared.eventData = Core::VelaString();
                Backend::ReleaseLarge(pipe);
            }
        }
    } catch (const std::exception& error) {
        // A broken stream (cut short, oversized, I/O error): connect again.
        VELA_TRACE_LINE("event pipe: %s; connecting again", error.what());
        return true;
    } catch (...) {
        // A thread's exit goes on out, closing the pipe on its way; anything else is a broken
        // stream too.
        Core::Thread::PassThreadExit();
        return true;
    }
}

}  // namespace Listening

struct EventListener::State : Listening::Shared {
    using Shared::Shared;
};

EventListener::EventListener(const Core::VelaString& pipeName, IEventClient* client)
    : state_(new State(pipeName, client, nullptr)) {}

EventListener::EventListener(const Core::VelaString& pipeName, EventQueue* queue)
    : state_(new State(pipeName, queue, queue)) {}

EventListener::~EventListener() {
    // Run() uses state_: the thread must be over before it goes.
    Cancel();
    Join();
    // A forked child's copy is left as the fork made it: destroying a wake-up that a thread of
    // the parent waited on would wait for that thread forever.
    if (!state_->OfAnotherProcess()) {
        delete state_;
    }
}

void EventListener::PerformCancel() {
    if (state_->OfAnotherProcess()) {
        // No thread of this process listens: only this process's copy of the pipe is woken (the
        // watch's wake-up is the parent's too, and is left alone).
        state_->cancelled = true;
        if (state_->pipe != nullptr) {
            Backend::WakePipe(*state_->pipe);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = true;
    if (state_->pipe != nullptr) {
        Backend::WakePipe(*state_->pipe);
    }
    if (state_->watch != nullptr) {
        Backend::WakeWatch(*state_->watch);
    }
    state_->wake.notify_all();
}

void EventListener::Run() {
    // Also when the thread exits: the watch holds descriptors.
    struct WatchDropped {
        Listening::Shared& shared;
        ~WatchDropped() { Listening::DropWatch(shared); }
    } const dropped{*state_};
    Listening::Schedule schedule;
    for (;;) {
        Backend::Pipe* const pipe = Listening::Connect(*state_, schedule);
        if (pipe == nullptr) {
            return;
        }
        {
            const Listening::ConnectedPipe connected(*state_, pipe);
            if (!Listening::Pump(*state_, *this, connected.Get())) {
                return;
            }
        }
        // What the connection read before it ended.
        if (state_->queue != nullptr) {
            state_->queue->Flush();
        }
        schedule.Disconnected(Clock::now());
    }
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
