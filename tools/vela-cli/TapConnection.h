#ifndef VELA_CLI_TAPCONNECTION_H
#define VELA_CLI_TAPCONNECTION_H

#include <atomic>
#include <functional>
#include <mutex>

#include "PipeAcceptor.h"

namespace vela_cli {

// One client's connection through the tap: its own end (down) and the tap's connection to the
// server for it (up). The serving thread alone reads, writes and closes them; Wake() only wakes
// it.
class TapConnection : public vela_tools::PipeAcceptor::Connection {
public:
    using Handler = std::function<void(TapConnection&)>;
    TapConnection(void* down, const Handler& serve) : serve_(serve), down_(down) {}
    ~TapConnection() override { Close(); }

    void* Down() const { return down_; }
    void* Up() const { return up_; }
    // Takes the upstream handle; false (and the handle closed) once the tap stops.
    bool Attach(void* up);
    // Closes both ends at once, so that each peer sees the other go.
    void Close();
    // True once the tap stops: a failure seen after it is the tap's own doing.
    bool Stopping() const { return stopping_.load(); }

    void Serve() override;
    void Wake() override;

private:
    const Handler& serve_;
    std::mutex mutex_;
    void* down_;
    void* up_ = nullptr;
    std::atomic<bool> stopping_{false};
};

}  // namespace vela_cli

#endif
