#include "EventHub.h"

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <algorithm>

namespace vela_server {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

EventHub::EventHub(const std::string& eventPipeName, ExchangeLog& log,
                   const std::atomic<int>* lastRegistered)
    : log_(log),
      server_(new PipeServer(VelaString(eventPipeName.c_str()))),
      lastRegistered_(lastRegistered) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            // The events that waited for this client's listener go first, before any later one.
            std::lock_guard<std::mutex> sending(sendMutex_);
            std::vector<std::pair<std::string, std::string>> waited;
            const int client = lastRegistered_ != nullptr ? lastRegistered_->load() : 0;
            {
                std::lock_guard<std::mutex> lock(listMutex_);
                if (stopped_) {
                    Utils::ClosePipe(handle);
                    break;
                }
                listeners_.push_back({handle, client});
                everConnected_ = true;
                if (client > 0 && listened_.insert(client).second) {
                    waited.swap(waiting_[client]);
                    waiting_.erase(client);
                }
                changed_.notify_all();
            }
            for (const auto& event : waited) {
                Send(event.first, event.second, client);
            }
        }
    });
}

EventHub::~EventHub() {
    Stop();
}

int EventHub::Push(const std::string& type, const std::string& data) {
    std::lock_guard<std::mutex> sending(sendMutex_);
    return Send(type, data, -1);
}

int EventHub::PushTo(int client, const std::string& type, const std::string& data) {
    std::lock_guard<std::mutex> sending(sendMutex_);
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (stopped_) {
            return 0;
        }
        if (listened_.count(client) == 0) {
            waiting_[client].emplace_back(type, data);
            return 0;
        }
    }
    return Send(type, data, client);
}

int EventHub::Send(const std::string& type, const std::string& data, int client) {
    const VelaString message = EventMessage::Encode(VelaString(type.c_str(), type.size()),
                                                    VelaString(data.c_str(), data.size()));
    int delivered = 0;
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (stopped_) {
            return 0;
        }
        listeners = listeners_;
    }
    for (const Listener& listener : listeners) {
        if (client >= 0 && listener.client != client) {
            continue;
        }
        if (Utils::SendMessageW(listener.handle, message)) {
            ++delivered;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(listMutex_);
            listeners_.erase(
                std::find_if(listeners_.begin(), listeners_.end(),
                             [&](const Listener& l) { return l.handle == listener.handle; }));
        }
        Utils::ClosePipe(listener.handle);
    }
    // Still under the send lock, which Stop() waits for: once it has returned no push touches
    // the log, which the server may then take down while the detached reader of standard input
    // is still inside a push.
    log_.Event(type, data, delivered, client > 0 ? client : 0);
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
        for (const Listener& listener : listeners_) {
            Utils::ShutdownPipe(listener.handle);
        }
    }
    server_->Shutdown();
    acceptor_.join();
    std::lock_guard<std::mutex> sending(sendMutex_);
    std::lock_guard<std::mutex> lock(listMutex_);
    for (const Listener& listener : listeners_) {
        Utils::ClosePipe(listener.handle);
    }
    listeners_.clear();
    server_.reset();
}

}  // namespace vela_server
