#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventMessage.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "common/Backend.h"
#include "common/PipeHandle.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {
constexpr std::chrono::milliseconds kRetryInterval(100);
// The size of event up to which the listener keeps its memory for the next one.
constexpr std::size_t kKeptBetweenEvents = 64 * 1024;
}  // namespace

namespace Listening {

// What the listener's thread shares with Cancel().
struct Shared {
    Shared(const Core::VelaString& name, IEventClient* eventClient)
        : pipeName(name), client(eventClient) {}

    const Core::VelaString pipeName;
    IEventClient* const client;

    // Guards `cancelled` and `pipe`, so that Cancel() either sees the pipe and wakes it or the
    // listener sees the cancel mark before it blocks on the pipe.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    Backend::Pipe* pipe = nullptr;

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

// Connects to the event pipe, an attempt at a time no sooner than `nextAttempt`; the pipe, now
// published, or null once cancelled.
Backend::Pipe* Connect(Shared& shared, std::chrono::steady_clock::time_point& nextAttempt) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            if (shared.wake.wait_until(lock, nextAttempt, [&] { return shared.cancelled; })) {
                return nullptr;
            }
        }
        nextAttempt = std::chrono::steady_clock::now() + kRetryInterval;
        // A listener never waits for a busy server: a cancel must not wait behind the open.
        Backend::Pipe* pipe = nullptr;
        if (!Vela::Pipes::IsValidPipeName(shared.pipeName) ||
            Backend::OpenPipe(shared.pipeName, 0, pipe) != Backend::Outcome::kDone) {
            continue;
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.cancelled) {
            Backend::ClosePipe(pipe);
            return nullptr;
        }
        shared.pipe = pipe;
        return pipe;
    }
}

// Hands each event on `pipe` to the client until the pipe ends: true when the listener is to
// connect again (the server closed it, or the stream broke), false when it was cancelled.
bool Pump(Shared& shared, const Core::Thread& listener, Backend::Pipe& pipe) {
    try {
        const char* message = nullptr;
        std::size_t length = 0;
        for (;;) {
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
                shared.client->OnEventReceived(shared.eventType, shared.eventData);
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
    : state_(new State(pipeName, client)) {}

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
        // No thread of this process listens: only this process's copy of the pipe is woken.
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
    state_->wake.notify_all();
}

void EventListener::Run() {
    // Every attempt starts at least one interval after the one before, so that a server that
    // accepts and closes at once cannot drive a busy loop.
    auto nextAttempt = std::chrono::steady_clock::now();
    for (;;) {
        Backend::Pipe* const pipe = Listening::Connect(*state_, nextAttempt);
        if (pipe == nullptr) {
            return;
        }
        const Listening::ConnectedPipe connected(*state_, pipe);
        if (!Listening::Pump(*state_, *this, connected.Get())) {
            return;
        }
    }
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
