#ifndef VELA_CLI_TAPRELAY_H
#define VELA_CLI_TAPRELAY_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vela_cli {

// One pipe of the tap: accepts its clients (as the platform's pipe server checks them) and gives
// each connection a thread of its own, which pairs it with a connection to the server upstream.
class TapRelay {
public:
    // Both ends of one client's connection through the tap. The serving thread alone reads,
    // writes and closes them; Stop() only wakes it.
    class Connection {
    public:
        explicit Connection(void* down) : down_(down) {}
        void* Down() const { return down_; }
        void* Up() const { return up_; }
        // Takes the upstream handle; false (and the handle closed) once the relay stops.
        bool Attach(void* up);
        // Closes both ends at once, so that each peer sees the other go.
        void Close();
        // True once the relay stops: a failure seen after it is the tap's own doing.
        bool Stopping() const { return stopping_.load(); }
        // Wakes the serving thread's blocked read or write on either end.
        void Wake();

    private:
        std::mutex mutex_;
        void* down_;
        void* up_ = nullptr;
        std::atomic<bool> stopping_{false};
    };

    using Serve = std::function<void(Connection&)>;

    // Serves the pipe `name`, running `serve` for each client. Throws std::runtime_error when
    // the pipe cannot be served.
    TapRelay(const std::string& name, Serve serve);
    ~TapRelay();
    TapRelay(const TapRelay&) = delete;
    TapRelay& operator=(const TapRelay&) = delete;

    // Stops accepting, wakes and joins every connection's thread (each closes its two ends)
    // and removes the pipe. Idempotent.
    void Stop();

private:
    struct Client {
        explicit Client(void* down) : connection(down) {}
        Connection connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void ReapFinished();

    Serve serve_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Client> clients_;
    bool stopped_ = false;
};

}  // namespace vela_cli

#endif
