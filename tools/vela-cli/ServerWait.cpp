/*
 * Probes a pipe by opening it and closing it again, once a second, until an open succeeds or the
 * attempts run out. Callers make their real connection only after it returns true.
 */
#include "ServerWait.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vela_cli {

using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

bool ServerWait::ForPipe(const std::string& pipeName, int attempts) {
    const VelaString name(pipeName.c_str());
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        void* handle = Utils::OpenPipe(name);
        if (!Utils::IsNoPipe(handle)) {
            Utils::ClosePipe(handle);
            // A first attempt that succeeds stays silent; the message only closes a countdown
            // already shown.
            if (attempt > 1) {
                std::fprintf(stderr, "vela-cli: server found on pipe %s\n", pipeName.c_str());
            }
            return true;
        }
        // Leaves before the sleep, since nothing would follow it: 3 attempts mean two pauses,
        // which is why attempts minus attempt gives the seconds left.
        if (attempt == attempts) {
            break;
        }
        std::fprintf(stderr,
                     "vela-cli: no server on pipe %s yet: attempt %d of %d, retrying for %d s "
                     "more\n",
                     pipeName.c_str(), attempt, attempts, attempts - attempt);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Where it looked: the socket path tells a wrong VELA_PIPE_DIR or XDG_RUNTIME_DIR apart.
    const VelaString location = Utils::PipeLocation(name);
    // An empty location is reported as an invalid name.
    std::fprintf(stderr, "vela-cli: no server on pipe %s (%s) after %d attempt(s)\n",
                 pipeName.c_str(), location.length() != 0 ? location.c_str() : "not a valid name",
                 attempts);
    return false;
}

}  // namespace vela_cli
