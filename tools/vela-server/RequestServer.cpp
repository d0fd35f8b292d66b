#include "RequestServer.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <cstdio>
#include <stdexcept>

#include "Json.h"
#include "RequestEnvelope.h"

namespace vela_server {

namespace {

// How many of the requests that matched nothing are named again when the server stops.
constexpr std::size_t kMissMessages = 20;

}  // namespace

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

RequestServer::RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log,
                             Replaying replaying)
    : rules_(rules),
      log_(log),
      server_(new PipeServer(VelaString(pipeName.c_str()))),
      replaying_(std::move(replaying)) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_->Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                Utils::ClosePipe(handle);
                break;
            }
            ReapFinished();
            clients_.emplace_back();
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
    if (rules_.Match(method, data, clientId, reply)) {
        return true;
    }
    if (method == "RegisterClient") {
        reply = "{\"ok\": true, \"clientId\": " + std::to_string(clientId) + "}";
    } else if (method == "Execute") {
        reply = "{\"ok\": true, \"echo\": " + (data.empty() ? std::string("null") : data) + "}";
    } else {
        reply = "{\"ok\": false, \"error\": \"unknown method\"}";
    }
    return true;
}

RequestServer::Response RequestServer::Respond(int clientId, const std::string& message) {
    RequestEnvelope request;
    const bool envelope = RequestEnvelope::Parse(message, request);
    const std::string& data = envelope ? request.data : message;
    Response response;
    const auto log = [&] {
        // Logged before the reply goes out, so that a reader of the log never sees a client act
        // on a reply that is not logged yet.
        if (envelope) {
            log_.Request(clientId, request.method, data, response.reply, response.send);
        } else {
            log_.Malformed(clientId, message, response.reply, response.send);
        }
    };
    const bool registration = envelope && request.method == "RegisterClient";
    if (replaying_.replay != nullptr) {
        const Replay::Answer answer = replaying_.replay->Take(envelope, request.method, data);
        if (answer.kind != Replay::Answer::Kind::Miss || replaying_.strict) {
            if (registration && replaying_.registered) {
                replaying_.registered(clientId, answer.recordedClient);
            }
            response.send = answer.kind == Replay::Answer::Kind::Reply;
            response.reply = answer.reply;
            response.close = answer.kind == Replay::Answer::Kind::Close;
            if (answer.kind == Replay::Answer::Kind::Miss) {
                ++misses_;
                const std::string message =
                    "vela-server: --strict: client " + std::to_string(clientId) + "'s " +
                    (envelope ? request.method : "message") + " " + vela_tools::Json::Quote(data) +
                    " matches no recorded exchange\n";
                std::fputs(message.c_str(), stderr);
                std::lock_guard<std::mutex> lock(missMutex_);
                if (missMessages_.size() < kMissMessages) {
                    missMessages_.push_back(message);
                }
                response.send = !(envelope && request.method == "DeRegisterClient");
                response.reply =
                    "{\"ok\": false, \"error\": \"no recorded exchange matches this request\"}";
            }
            log();
            return response;
        }
        if (registration && replaying_.registered) {
            replaying_.registered(clientId, 0);
        }
    }
    if (!envelope) {
        response.send = true;
        response.reply = "{\"ok\": false, \"error\": \"not a request envelope\"}";
    } else {
        response.send = Answer(clientId, request.method, request.data, response.reply);
    }
    log();
    return response;
}

std::vector<std::string> RequestServer::MissMessages() const {
    std::lock_guard<std::mutex> lock(missMutex_);
    return missMessages_;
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
        const Response response = Respond(client.id, message);
        if (response.close) {
            // The client sees its connection end now, as it did when the recording was made.
            std::lock_guard<std::mutex> lock(client.handleMutex);
            Utils::ClosePipe(client.handle);
            client.handle = nullptr;
            break;
        }
        if (response.send &&
            !Utils::SendMessageW(client.handle,
                                 VelaString(response.reply.c_str(), response.reply.size()))) {
            break;
        }
    }
    client.done.store(true);
}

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
    server_->Shutdown();
    acceptor_.join();
    // The acceptor has ended: the list changes no more.
    for (Client& client : clients_) {
        std::lock_guard<std::mutex> lock(client.handleMutex);
        if (client.handle != nullptr) {
            Utils::ShutdownPipe(client.handle);
        }
    }
    for (Client& client : clients_) {
        client.thread.join();
        Utils::ClosePipe(client.handle);
    }
    clients_.clear();
    server_.reset();
}

}  // namespace vela_server
