#include "EventHub.h"

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

namespace vela_server {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

EventHub::EventHub(const std::string& eventPipeName, ExchangeLog& log)
    : log_(log), server_(new PipeServer(VelaString(eventPipeName.c_str()))) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                Utils::ClosePipe(handle);
                break;
            }
            listeners_.push_back(handle);
            everConnected_ = true;
            changed_.notify_all();
        }
    });
}

EventHub::~EventHub() {
    Stop();
}

int EventHub::Push(const std::string& type, const std::string& data) {
    const VelaString message = EventMessage::Encode(VelaString(type.c_str(), type.size()),
                                                    VelaString(data.c_str(), data.size()));
    int delivered = 0;
    {
        // Sends happen under the lock: each handle is written by one thread at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return 0;
        }
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (Utils::SendMessageW(*it, message)) {
                ++delivered;
                ++it;
            } else {
                Utils::ClosePipe(*it);
                it = listeners_.erase(it);
            }
        }
    }
    log_.Event(type, data, delivered);
    return delivered;
}

bool EventHub::WaitForListener(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return everConnected_ || stopped_; });
    return everConnected_ && !stopped_;
}

void EventHub::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        changed_.notify_all();
    }
    server_->Shutdown();
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (void* handle : listeners_) {
        Utils::ClosePipe(handle);
    }
    listeners_.clear();
    server_.reset();
}

}  // namespace vela_server
