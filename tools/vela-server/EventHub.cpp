#include "EventHub.h"

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <algorithm>

namespace vela_server {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

EventHub::EventHub(const std::string& eventPipeName, ExchangeLog& log)
    : log_(log), server_(new PipeServer(VelaString(eventPipeName.c_str()))) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(listMutex_);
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
    std::lock_guard<std::mutex> sending(sendMutex_);
    std::vector<void*> listeners;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (stopped_) {
            return 0;
        }
        listeners = listeners_;
    }
    for (void* handle : listeners) {
        if (Utils::SendMessageW(handle, message)) {
            ++delivered;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(listMutex_);
            listeners_.erase(std::find(listeners_.begin(), listeners_.end(), handle));
        }
        Utils::ClosePipe(handle);
    }
    // Still under the send lock, which Stop() waits for: once it has returned no push touches
    // the log, which the server may then take down while the detached reader of standard input
    // is still inside a push.
    log_.Event(type, data, delivered);
    return delivered;
}

bool EventHub::WaitForListener(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(listMutex_);
    changed_.wait_for(lock, timeout, [this] { return everConnected_ || stopped_; });
    return everConnected_ && !stopped_;
}

void EventHub::Stop() {
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        changed_.notify_all();
        // Wakes a push blocked on a listener that reads no more; its send then fails.
        for (void* handle : listeners_) {
            Utils::ShutdownPipe(handle);
        }
    }
    server_->Shutdown();
    acceptor_.join();
    std::lock_guard<std::mutex> sending(sendMutex_);
    std::lock_guard<std::mutex> lock(listMutex_);
    for (void* handle : listeners_) {
        Utils::ClosePipe(handle);
    }
    listeners_.clear();
    server_.reset();
}

}  // namespace vela_server
