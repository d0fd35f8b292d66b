#ifndef VELACORE_COMMUNICATION_PIPES_PIPESERVER_H
#define VELACORE_COMMUNICATION_PIPES_PIPESERVER_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Communication::Pipes {

// The server end of a named pipe: accepts clients of the same user, one handle per client,
// used with Utils::SendMessageW, ReadMessage and ClosePipe like a client's handle.
//
// Accept() is called from one thread at a time; Shutdown() from any thread.
class VELACORE_API PipeServer {
public:
    // Creates the pipe `name` (on POSIX its directory with mode 0700, replacing a stale socket
    // left by a server that died). Throws std::runtime_error when the name is not a valid pipe
    // name or the pipe cannot be created, for example because another server serves it.
    explicit PipeServer(const Core::VelaString& name);
    // Stops accepting and removes the pipe; handles already accepted stay open.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Blocks until a client of the same user connects and returns its handle (clients of other
    // users are closed and waited past). Returns null once Shutdown() has been called.
    void* Accept();

    // Makes a blocked and every later Accept() return null at once.
    void Shutdown();

private:
    struct State;
    State* state_;
};

}  // namespace Corvane::Wexel::Vela::Communication::Pipes

#endif
