/*
 * Runs pipe servers inside the test process for the clients under test to connect to. The request
 * server has one thread that accepts and one per client, which reads a message, records it and
 * asks the answer function for a reply. The event server only accepts on its thread; sending
 * happens on the thread that calls Push. In both, a mutex guards the lists the threads share, and
 * destruction shuts the pipe server down first so that the accept loop ends and can be joined.
 */
#include "support/TestServer.h"

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <chrono>

#include "support/TestEnvironment.h"

namespace vela_test {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

TestServer::TestServer(const std::string& pipeName, Answer answer)
    : name_(pipeName), answer_(std::move(answer)), server_(VelaString(pipeName.c_str())) {
    if (!answer_) {
        answer_ = [this](const std::string& method, const std::string& data, std::string& reply) {
            if (method == "RegisterClient") {
                // The count is read when the request is answered, not when the client connected:
                // after two connections, either client gets {"client": 2}.
                reply = "{\"client\": " + std::to_string(connections_.load()) + "}";
                return true;
            }
            if (method == "Execute") {
                reply = data;
                return true;
            }
            return false;
        };
    }
    acceptor_ = std::thread([this] {
        while (void* handle = server_.Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A client accepted after the destructor has walked handles_ would never be woken, so
            // it is closed here and gets no thread.
            if (stopping_) {
                Utils::ClosePipe(handle);
                break;
            }
            ++connections_;
            handles_.push_back(handle);
            clients_.emplace_back([this, handle] { Serve(handle); });
        }
    });
}

TestServer::~TestServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Shutting down wakes the reads blocked in Serve. The handles are closed only after the
        // joins, because the client threads still use them until then.
        for (void* handle : handles_) {
            Utils::ShutdownPipe(handle);
        }
    }
    server_.Shutdown();
    // The lock must be released by now, since the acceptor may need it to finish. Once it is
    // joined nothing adds to clients_ or handles_, so the loops below take no lock.
    acceptor_.join();
    for (std::thread& client : clients_) {
        client.join();
    }
    for (void* handle : handles_) {
        Utils::ClosePipe(handle);
    }
}

std::vector<std::string> TestServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestServer::Serve(void* handle) {
    try {
        for (;;) {
            const VelaString message = Utils::ReadMessage(handle);
            // A message that does not decode as a request is kept whole under the method "?", so
            // it still appears in Requests().
            std::string method = "?", data(message.c_str(), message.length()), reply;
            VelaString requestMethod, requestData;
            if (RequestMessage::Decode(message.c_str(), message.length(), requestMethod,
                                       requestData)) {
                method.assign(requestMethod.c_str(), requestMethod.length());
                data.assign(requestData.c_str(), requestData.length());
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the answer goes out, so a client that has its reply can count on
                // the request being listed.
                requests_.push_back(method + " " + data);
            }
            // A false answer skips the send and the loop reads on over the same connection; a
            // failed send ends this client's thread.
            if (answer_(method, data, reply) &&
                !Utils::SendMessageW(handle, VelaString(reply.data(), reply.size()))) {
                return;
            }
        }
    } catch (const std::exception&) {
        // The client went away or the server is stopping.
    }
}

TestEventServer::TestEventServer(const std::string& eventPipeName)
    : server_(VelaString(eventPipeName.c_str())) {
    acceptor_ = std::thread([this] {
        while (void* handle = server_.Accept()) {
            std::lock_guard<std::mutex> lock(mutex_);
            listeners_.push_back(handle);
        }
    });
}

TestEventServer::~TestEventServer() {
    server_.Shutdown();
    // The acceptor has to be gone before listeners_ is walked without the lock.
    acceptor_.join();
    for (void* handle : listeners_) {
        Utils::ClosePipe(handle);
    }
}

int TestEventServer::Listeners() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(listeners_.size());
}

bool TestEventServer::WaitForListeners(int count) {
    // Listeners() takes the lock anew for each poll, which leaves the acceptor room to add
    // listeners in between.
    return WaitFor([&] { return Listeners() >= count; });
}

int TestEventServer::Push(const std::string& type, const std::string& data) {
    const VelaString message = EventMessage::Encode(VelaString(type.data(), type.size()),
                                                    VelaString(data.data(), data.size()));
    return PushRaw(std::string(message.c_str(), message.length()));
}

int TestEventServer::PushRaw(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    int delivered = 0;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (Utils::SendMessageW(*it, VelaString(message.data(), message.size()))) {
            ++delivered;
            ++it;
        } else {
            // A listener that cannot be reached is closed and forgotten, and erase returns the one
            // after it. With A, B and C connected and B failing, C still gets the message and the
            // result is 2.
            Utils::ClosePipe(*it);
            it = listeners_.erase(it);
        }
    }
    return delivered;
}

void TestEventServer::DropListeners() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (void* handle : listeners_) {
        Utils::ClosePipe(handle);
    }
    listeners_.clear();
}

bool WaitForPipe(const std::string& pipeName) {
    // Each successful probe is itself a connection, so a TestServer polled this way can count it
    // in Connections() though no request was sent.
    return WaitFor([&] {
        void* handle = Utils::OpenPipe(VelaString(pipeName.c_str()));
        if (handle == nullptr) {
            return false;
        }
        Utils::ClosePipe(handle);
        return true;
    });
}

HeldServer::HeldServer(const std::string& pipeName)
    : server_(pipeName, [](const std::string& method, const std::string& data, std::string& reply) {
          if (method == "Execute" && data == "hold") {
              // No reply is sent but the connection stays open, which keeps the client waiting.
              return false;
          }
          reply = method == "RegisterClient" ? "{\"registered\": true}" : data;
          return method != "DeRegisterClient";
      }) {}

bool HeldServer::WaitForHeldRequests(int count) {
    return WaitFor([&] {
        int held = 0;
        for (const std::string& request : server_.Requests()) {
            // Requests are stored as method, space, data, hence this exact text. The count covers
            // the server's whole life, not just the requests still waiting.
            held += request == "Execute hold" ? 1 : 0;
        }
        return held >= count;
    });
}

}  // namespace vela_test
