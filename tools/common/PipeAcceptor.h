#ifndef VELA_TOOLS_PIPEACCEPTOR_H
#define VELA_TOOLS_PIPEACCEPTOR_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vela_tools {

// Serves a pipe for a server of the tools: accepts its clients (as the platform's pipe server
// checks them) and serves each connection on a thread of its own, so that every reply goes back
// on the connection its request came from. A finished connection is let go at the next accept.
class PipeAcceptor {
public:
    // One client's connection, made from its accepted handle.
    class Connection {
    public:
        virtual ~Connection() = default;
        // Serves the client until it goes, or until Wake(); on the connection's own thread.
        virtual void Serve() = 0;
        // From Stop(), on another thread: makes Serve() return soon.
        virtual void Wake() = 0;
    };
    using Make = std::function<std::unique_ptr<Connection>(void* handle)>;

    // Serves the pipe `name`, each client by the connection that `make` gives. Throws
    // std::runtime_error when the pipe cannot be served.
    PipeAcceptor(const std::string& name, Make make);
    ~PipeAcceptor();
    PipeAcceptor(const PipeAcceptor&) = delete;
    PipeAcceptor& operator=(const PipeAcceptor&) = delete;

    // Stops accepting, wakes and joins every connection's thread, destroys every connection and
    // removes the pipe. Idempotent.
    void Stop();

private:
    struct Entry {
        std::unique_ptr<Connection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void ReapFinished();

    Make make_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Entry> entries_;
    bool stopped_ = false;
};

}  // namespace vela_tools

#endif
