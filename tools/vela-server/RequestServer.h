#ifndef VELA_SERVER_REQUESTSERVER_H
#define VELA_SERVER_REQUESTSERVER_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ExchangeLog.h"
#include "RuleSet.h"

namespace vela_server {

// Serves the request pipe: one thread per client connection, each answering its own client's
// requests in order, so that every reply goes back on the connection its request came from.
class RequestServer {
public:
    // Throws std::runtime_error when the pipe cannot be served.
    RequestServer(const std::string& pipeName, const RuleSet& rules, ExchangeLog& log);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // Stops accepting, wakes and joins every client thread, closes every connection and removes
    // the pipe. Idempotent.
    void Stop();

    // The reply to one request; false when none is sent (DeRegisterClient).
    bool Answer(int clientId, const std::string& method, const std::string& data,
                std::string& reply) const;

private:
    struct Client {
        int id = 0;  // Given at the first request: a probe that sends nothing takes no id.
        void* handle;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Serve(Client& client);
    void ReapFinished();

    const RuleSet& rules_;
    ExchangeLog& log_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Client> clients_;
    std::atomic<int> nextId_{1};
    bool stopped_ = false;
};

}  // namespace vela_server

#endif
