/*
 * Answers clients on the request pipe. The acceptor thread takes connections and starts a Serve
 * thread for each; Serve reads a message, decodes it, gets the reply from Answer, logs it and
 * sends it. A Serve thread that ends only sets its done flag: joining it and closing its pipe is
 * left to the acceptor or to Stop. The client list and stopped_ are shared under mutex_.
 */
#include "RequestServer.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <stdexcept>

#include "RequestEnvelope.h"

namespace vela_server {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

RequestServer::RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log)
    : rules_(rules), log_(log), server_(new PipeServer(VelaString(pipeName.c_str()))) {
    // Started in the body because mutex_, clients_ and stopped_ are declared after acceptor_ and
    // would not exist yet in the initializer list.
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A connection that arrives while Stop() begins is closed here and never enters the
            // list.
            if (stopped_) {
                Utils::ClosePipe(handle);
                break;
            }
            ReapFinished();
            clients_.emplace_back();
            // The thread keeps this reference. A std::list leaves its elements in place when
            // others are added or erased; a vector would move them.
            Client& client = clients_.back();
            client.handle = handle;
            client.thread = std::thread([this, &client] { Serve(client); });
        }
    });
}

RequestServer::~RequestServer() {
    Stop();
}

bool RequestServer::Answer(int clientId, const std::string& method, const std::string& data,
                           std::string& reply) const {
    if (method == "DeRegisterClient") {
        return false;
    }
    // Rules come before the built-in replies, so a rule can replace either of them.
    if (rules_.Match(method, data, clientId, reply)) {
        return true;
    }
    if (method == "RegisterClient") {
        reply = "{\"ok\": true, \"clientId\": " + std::to_string(clientId) + "}";
    } else if (method == "Execute") {
        // The data goes in raw, as JSON: {"a":1} gives {"ok": true, "echo": {"a":1}}. Empty data
        // becomes null, since nothing after the colon would be invalid JSON.
        reply = "{\"ok\": true, \"echo\": " + (data.empty() ? std::string("null") : data) + "}";
    } else {
        reply = "{\"ok\": false, \"error\": \"unknown method\"}";
    }
    return true;
}

void RequestServer::Serve(Client& client) {
    for (;;) {
        std::string message;
        try {
            const VelaString received = Utils::ReadMessage(client.handle);
            message.assign(received.c_str(), received.length());
        } catch (const std::exception&) {
            break;  // The client closed its end, or Stop() woke us.
        }
        if (client.id == 0) {
            client.id = nextId_++;
        }
        RequestEnvelope request;
        if (!RequestEnvelope::Parse(message, request)) {
            const std::string reply = "{\"ok\": false, \"error\": \"not a request envelope\"}";
            log_.Malformed(client.id, message, reply);
            Utils::SendMessageW(client.handle, VelaString(reply.c_str(), reply.size()));
            continue;
        }
        std::string reply;
        const bool replies = Answer(client.id, request.method, request.data, reply);
        // Logged before the reply goes out, so that a reader of the log never sees a client act
        // on a reply that is not logged yet.
        log_.Request(client.id, request.method, request.data, reply, replies);
        if (replies &&
            !Utils::SendMessageW(client.handle, VelaString(reply.c_str(), reply.size()))) {
            break;
        }
    }
    // Kept as the last step: ReapFinished may now join this thread while holding mutex_, and
    // further work here would hold up new clients.
    client.done.store(true);
}

// The caller holds mutex_.
void RequestServer::ReapFinished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done.load()) {
            it->thread.join();
            Utils::ClosePipe(it->handle);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void RequestServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    // The mutex is free again by now, because the acceptor may need it before it can end and be
    // joined.
    server_->Shutdown();
    acceptor_.join();
    // The acceptor has ended: the list changes no more.
    for (Client& client : clients_) {
        // Each thread may be blocked in a read, so all are woken before the first join. The
        // handles are closed only after the join, when no thread uses them.
        Utils::ShutdownPipe(client.handle);
    }
    for (Client& client : clients_) {
        client.thread.join();
        Utils::ClosePipe(client.handle);
    }
    clients_.clear();
    server_.reset();
}

}  // namespace vela_server
