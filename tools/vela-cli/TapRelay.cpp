#include "TapRelay.h"

#include <VelaCore/Communication/Pipes/Utils.h>

namespace vela_cli {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

bool TapRelay::Connection::Attach(void* up) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
        Utils::ClosePipe(up);
        return false;
    }
    up_ = up;
    return true;
}

void TapRelay::Connection::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    Utils::ClosePipe(down_);
    Utils::ClosePipe(up_);
    down_ = nullptr;
    up_ = nullptr;
}

void TapRelay::Connection::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
    if (down_ != nullptr) {
        Utils::ShutdownPipe(down_);
    }
    if (up_ != nullptr) {
        Utils::ShutdownPipe(up_);
    }
}

TapRelay::TapRelay(const std::string& name, Serve serve)
    : serve_(std::move(serve)), server_(new PipeServer(VelaString(name.c_str()))) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                Utils::ClosePipe(handle);
                break;
            }
            ReapFinished();
            clients_.emplace_back(handle);
            Client& client = clients_.back();
            client.thread = std::thread([this, &client] {
                serve_(client.connection);
                client.connection.Close();
                client.done.store(true);
            });
        }
    });
}

TapRelay::~TapRelay() {
    Stop();
}

void TapRelay::ReapFinished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void TapRelay::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    server_->Shutdown();
    acceptor_.join();
    // The acceptor has ended: the list changes no more.
    for (Client& client : clients_) {
        client.connection.Wake();
    }
    for (Client& client : clients_) {
        client.thread.join();
    }
    clients_.clear();
    server_.reset();
}

}  // namespace vela_cli
