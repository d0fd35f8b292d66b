#ifndef VELA_SERVER_REQUESTSERVER_H
#define VELA_SERVER_REQUESTSERVER_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeLog.h"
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

// Serves the request pipe: one thread per client connection, each answering its own client's
// requests in order, so that every reply goes back on the connection its request came from.
class RequestServer {
public:
    // Throws std::runtime_error when the pipe cannot be served.
    RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log,
                  Replaying replaying = {});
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
    struct Client {
        int id = 0;  // Given at the first request: a probe that sends nothing takes no id.
        void* handle;
        // Guards `handle` where the client's thread closes it early (a recorded server that
        // never answered) while Stop() may wake it.
        std::mutex handleMutex;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // What goes back for one message: a reply or none, or the end of the connection.
    struct Response {
        bool send = false;
        std::string reply;
        bool close = false;
    };
    Response Respond(int clientId, const std::string& message);
    void Serve(Client& client);
    void ReapFinished();

    const RuleSet& rules_;
    ExchangeLog& log_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Client> clients_;
    std::atomic<int> nextId_{1};
    Replaying replaying_;
    std::atomic<int> misses_{0};
    mutable std::mutex missMutex_;
    std::vector<std::string> missMessages_;
    bool stopped_ = false;
};

}  // namespace vela_server

#endif
