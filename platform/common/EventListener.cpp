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

struct EventListener::State {
    State(const Core::VelaString& name, IEventClient* eventClient)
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
};

EventListener::EventListener(const Core::VelaString& pipeName, IEventClient* client)
    : state_(new State(pipeName, client)) {}

EventListener::~EventListener() {
    // Run() uses state_: the thread must be over before it goes.
    Cancel();
    Join();
    delete state_;
}

void EventListener::PerformCancel() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = true;
    if (state_->pipe != nullptr) {
        Backend::WakePipe(*state_->pipe);
    }
    state_->wake.notify_all();
}

void EventListener::Run() {
    State& state = *state_;
    // Every attempt starts at least one interval after the one before, so that a server that
    // accepts and closes at once cannot drive a busy loop.
    auto nextAttempt = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            if (state.wake.wait_until(lock, nextAttempt, [&] { return state.cancelled; })) {
                return;
            }
        }
        nextAttempt = std::chrono::steady_clock::now() + kRetryInterval;
        // A listener never waits for a busy server: a cancel must not wait behind the open.
        Backend::Pipe* pipe = Vela::Pipes::IsValidPipeName(state.pipeName)
                                  ? Backend::OpenPipe(state.pipeName, 0)
                                  : nullptr;
        if (pipe == nullptr) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.cancelled) {
                Backend::ClosePipe(pipe);
                return;
            }
            state.pipe = pipe;
        }
        bool woken = false;
        try {
            const char* message = nullptr;
            std::size_t length = 0;
            for (;;) {
                const Backend::ReadResult result = Backend::ReadMessage(*pipe, message, length);
                if (result != Backend::ReadResult::kMessage) {
                    woken = result == Backend::ReadResult::kWoken;
                    break;
                }
                // An event read after Cancel() is not delivered.
                if (IsCancelled()) {
                    woken = true;
                    break;
                }
                if (!EventMessage::Decode(message, length, state.eventType, state.eventData)) {
                    VELA_TRACE_LINE("dropped a malformed event message (%lu bytes)",
                                    static_cast<unsigned long>(length));
                    continue;
                }
                // A failing client loses that event only; the connection stays.
                try {
                    state.client->OnEventReceived(state.eventType, state.eventData);
                } catch (...) {
                    Backend::PassThreadExit();
                }
                // What a large event needed is not kept for the rest of the connection.
                if (length > kKeptBetweenEvents) {
                    state.eventData = Core::VelaString();
                    Backend::ReleaseLarge(*pipe);
                }
            }
        } catch (const std::exception& error) {
            // A broken stream (cut short, oversized, I/O error): connect again.
            VELA_TRACE_LINE("event pipe: %s; connecting again", error.what());
        } catch (...) {
            // A thread exit leaves, and the pipe with it.
            try {
                Backend::PassThreadExit();
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(state.mutex);
                    state.pipe = nullptr;
                }
                Backend::ClosePipe(pipe);
                throw;
            }
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.pipe = nullptr;
        }
        Backend::ClosePipe(pipe);
        if (woken) {
            return;
        }
    }
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
