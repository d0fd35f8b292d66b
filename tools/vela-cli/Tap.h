#ifndef VELA_CLI_TAP_H
#define VELA_CLI_TAP_H

#include <atomic>
#include <memory>
#include <string>

#include "ExchangeLog.h"
#include "PipeAcceptor.h"
#include "TapConnection.h"

namespace vela_cli {

// vela-cli tap: serves a pipe of its own (its request pipe and its event pipe) and forwards
// every message of each client to the server upstream and back, byte for byte, over a
// connection of that client's own, recording each exchange and event as one line of the
// exchange log's format. While the server upstream is gone, the tap serves nothing, so that a
// client finds no server, as it would without the tap; it serves again once the server is back.
class Tap {
public:
    struct Options {
        std::string upstream;
        std::string pipe;
        std::string record;
        std::string readyFile;
        long wait = 11;
    };

    // Runs until a stop (Ctrl-C, SIGTERM, the ready file removed). Returns the exit status: 0
    // after a stop, 1 when the server upstream was not found or a pipe could not be served or
    // the recording not written.
    static int Run(const Options& options);

private:
    Tap(const Options& options, vela_tools::ExchangeLog& log) : options_(options), log_(log) {}

    // Both pipes served: true, or false with the reason on standard error.
    bool Serve();
    void StopServing();
    // Keeps going until a stop; false when the pipes could not be served again.
    bool Watch();
    // True while the server upstream answers a probe.
    bool UpstreamAnswers() const;

    void ServeRequests(TapConnection& connection);
    void ServeEvents(TapConnection& connection);
    // A connection to the server upstream failed: Watch() looks whether it has gone.
    void Lost() { lost_.store(true); }

    const Options& options_;
    vela_tools::ExchangeLog& log_;
    const TapConnection::Handler serveRequests_ = [this](TapConnection& c) { ServeRequests(c); };
    const TapConnection::Handler serveEvents_ = [this](TapConnection& c) { ServeEvents(c); };
    std::unique_ptr<vela_tools::PipeAcceptor> requests_;
    std::unique_ptr<vela_tools::PipeAcceptor> events_;
    std::atomic<bool> lost_{false};
    std::atomic<int> nextClient_{1};
    // The client that registered last: a listener that connects after a registration is that
    // client's (a client starts its listener once its registration is answered).
    std::atomic<int> lastRegistered_{0};
};

}  // namespace vela_cli

#endif
