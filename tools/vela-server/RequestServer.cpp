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

using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

RequestServer::RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log,
                             Replaying replaying, unsigned spinUs)
    : rules_(rules),
      log_(log),
      replaying_(std::move(replaying)),
      spinUs_(spinUs),
      acceptor_(pipeName, [this](void* handle) {
          return std::unique_ptr<vela_tools::PipeAcceptor::Connection>(new Client(*this, handle));
      }) {}

RequestServer::~RequestServer() {
    Stop();
}

void RequestServer::Stop() {
    acceptor_.Stop();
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

RequestServer::Client::~Client() {
    Utils::ClosePipe(handle_);
}

void RequestServer::Client::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ != nullptr) {
        Utils::ShutdownPipe(handle_);
    }
}

void RequestServer::Client::Serve() {
    Utils::SetSpin(handle_, server_.spinUs_);
    for (;;) {
        std::string message;
        try {
            const VelaString received = Utils::ReadMessage(handle_);
            message.assign(received.c_str(), received.length());
        } catch (const std::exception&) {
            return;  // The client closed its end, or Stop() woke us.
        }
        if (id_ == 0) {
            id_ = server_.nextId_++;
        }
        const Response response = server_.Respond(id_, message);
        if (response.close) {
            // The client sees its connection end now, as it did when the recording was made.
            std::lock_guard<std::mutex> lock(mutex_);
            Utils::ClosePipe(handle_);
            handle_ = nullptr;
            return;
        }
        if (response.send && !Utils::SendMessageW(handle_, VelaString(response.reply.c_str(),
                                                                      response.reply.size()))) {
            return;
        }
    }
}

}  // namespace vela_server
