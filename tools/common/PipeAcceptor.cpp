#include "PipeAcceptor.h"

#include <VelaCore/Communication/Pipes/Utils.h>

namespace vela_tools {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

PipeAcceptor::PipeAcceptor(const std::string& name, Make make)
    : make_(std::move(make)), server_(new PipeServer(VelaString(name.c_str()))) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                Utils::ClosePipe(handle);
                break;
            }
            ReapFinished();
            entries_.emplace_back();
            Entry& entry = entries_.back();
            entry.connection = make_(handle);
            entry.thread = std::thread([&entry] {
                entry.connection->Serve();
                entry.done.store(true);
            });
        }
    });
}

PipeAcceptor::~PipeAcceptor() {
    Stop();
}

void PipeAcceptor::ReapFinished() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void PipeAcceptor::Stop() {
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
    for (Entry& entry : entries_) {
        entry.connection->Wake();
    }
    for (Entry& entry : entries_) {
        entry.thread.join();
    }
    entries_.clear();
    server_.reset();
}

}  // namespace vela_tools
