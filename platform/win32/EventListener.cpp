#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventMessage.h>

#include <windows.h>

#include <memory>
#include <stdexcept>

#include "win32/WinPipe.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {
constexpr DWORD kRetryMs = 100;
}  // namespace

struct EventListener::State {
    Core::VelaString pipeName;
    IEventClient* client = nullptr;
    // Set by Cancel(): every wait of the listener (the retry pause, the read) watches it, so a
    // cancel needs no timeout to take effect.
    Win32::UniqueHandle stop;
};

EventListener::EventListener(const Core::VelaString& pipeName, IEventClient* client)
    : state_(new State) {
    state_->pipeName = pipeName;
    state_->client = client;
    state_->stop = Win32::NewEvent();
    if (!state_->stop) {
        delete state_;
        throw std::runtime_error("cannot create the listener's stop event");
    }
}

EventListener::~EventListener() {
    Cancel();
    Join();
    delete state_;
}

void EventListener::PerformCancel() {
    SetEvent(state_->stop.get());
}

void EventListener::Run() {
    HANDLE stop = state_->stop.get();
    while (!IsCancelled()) {
        std::unique_ptr<Win32::PipeHandle> pipe;
        try {
            pipe = Win32::ConnectPipe(state_->pipeName, 0);
        } catch (const std::exception&) {
        }
        if (!pipe) {
            if (WaitForSingleObject(stop, kRetryMs) == WAIT_OBJECT_0) {
                return;
            }
            continue;
        }
        for (;;) {
            Core::VelaString message;
            try {
                if (Win32::ReadMessage(*pipe, stop, message) == Win32::ReadResult::kCancelled) {
                    return;
                }
            } catch (const std::exception&) {
                break;  // The server closed the pipe: connect again.
            }
            Core::VelaString type;
            Core::VelaString data;
            if (!EventMessage::Decode(message.c_str(), message.length(), type, data)) {
                continue;
            }
            if (IsCancelled()) {
                return;
            }
            try {
                state_->client->OnEventReceived(type, data);
            } catch (...) {
                // A client's failure must not end the listener.
            }
        }
    }
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
