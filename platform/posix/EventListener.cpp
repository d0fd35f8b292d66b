#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventMessage.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "posix/PosixPipe.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {
constexpr std::chrono::milliseconds kRetryInterval(100);
}  // namespace

struct EventListener::State {
    State(const Core::VelaString& name, IEventClient* eventClient)
        : pipeName(name), client(eventClient) {}

    const Core::VelaString pipeName;
    IEventClient* const client;

    // Guards `cancelled` and `fd`, so that Cancel() either sees the socket and shuts it down or
    // the listener sees the cancel mark before it blocks on the socket.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    int fd = -1;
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
    if (state_->fd >= 0) {
        // Wakes a recv() blocked in another thread at once; the listener closes the socket.
        shutdown(state_->fd, SHUT_RDWR);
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
        const int fd = Posix::ConnectPipe(state.pipeName);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.cancelled) {
                close(fd);
                return;
            }
            state.fd = fd;
        }
        try {
            Posix::FrameReader reader(fd);
            Core::VelaString eventType;
            Core::VelaString eventData;
            const char* message = nullptr;
            std::size_t length = 0;
            while (reader.NextView(message, length) == Posix::FrameReader::Result::kFrame) {
                // An event read after Cancel() is not delivered.
                if (IsCancelled()) {
                    break;
                }
                if (!EventMessage::Decode(message, length, eventType, eventData)) {
                    continue;
                }
                // A failing client loses that event only; the connection stays.
                try {
                    state.client->OnEventReceived(eventType, eventData);
                } catch (...) {
                }
            }
        } catch (...) {
            // A broken stream (cut short, oversized, I/O error, shut down by Cancel): reconnect.
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.fd = -1;
        }
        close(fd);
    }
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
