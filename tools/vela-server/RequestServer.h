#ifndef VELA_SERVER_REQUESTSERVER_H
#define VELA_SERVER_REQUESTSERVER_H

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeLog.h"
#include "PipeAcceptor.h"
#include "Replay.h"
#include "RuleSet.h"

namespace vela_server {

using vela_tools::ExchangeLog;

// How a replaying server answers (vela-server --replay): from `replay` first; a request
// that it has no answer for falls back to the rules, or with `strict` gets an error reply,
// is named on standard error and counted. `registered` learns of each registration before
// its reply goes out: the client's id, and the recorded client whose registration it took.
struct Replaying {
    Replay* replay = nullptr;
    bool strict = false;
    std::function<void(int client, int recordedClient)> registered;
};

// Serves the request pipe: each client's requests are answered in order on its own connection.
class RequestServer {
public:
    // Throws std::runtime_error when the pipe cannot be served.
    // Each connection's reads spin for up to `spinUs` microseconds (Utils::SetSpin).
    RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log,
                  Replaying replaying = {}, unsigned spinUs = 0);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // Stops accepting, wakes and joins every client thread, closes every connection and removes
    // the pipe. Idempotent.
    void Stop();

    // The reply to one request; false when none is sent (DeRegisterClient).
    bool Answer(int clientId, const std::string& method, const std::string& data,
                std::string& reply) const;

    // How many requests matched no recorded exchange under --strict, and the messages that
    // named the first of them.
    int Misses() const { return misses_.load(); }
    std::vector<std::string> MissMessages() const;

private:
    class Client : public vela_tools::PipeAcceptor::Connection {
    public:
        Client(RequestServer& server, void* handle) : server_(server), handle_(handle) {}
        ~Client() override;
        void Serve() override;
        void Wake() override;

    private:
        RequestServer& server_;
        int id_ = 0;  // Given at the first request: a probe that sends nothing takes no id.
        // Guards `handle_` where the client's thread closes it early (a recorded server that
        // never answered) while Stop() may wake it.
        std::mutex mutex_;
        void* handle_;
    };

    // What goes back for one message: a reply or none, or the end of the connection.
    struct Response {
        bool send = false;
        std::string reply;
        bool close = false;
    };
    Response Respond(int clientId, const std::string& message);

    const RuleSet& rules_;
    ExchangeLog& log_;
    std::atomic<int> nextId_{1};
    Replaying replaying_;
    const unsigned spinUs_;
    std::atomic<int> misses_{0};
    mutable std::mutex missMutex_;
    std::vector<std::string> missMessages_;
    // Last: its connections use all of the above until it has stopped.
    vela_tools::PipeAcceptor acceptor_;
};

}  // namespace vela_server

#endif
