#ifndef VELA_CLI_SERVERWAIT_H
#define VELA_CLI_SERVERWAIT_H

#include <string>

namespace vela_cli {

// Waits for a server on a pipe, showing each attempt on standard error, so that a missing
// server is a visible countdown and not a silent pause.
class ServerWait {
public:
    // Tries to connect up to `attempts` times, one second apart; true once a server answers
    // (the probe connection is closed again at once).
    static bool ForPipe(const std::string& pipeName, int attempts);
};

}  // namespace vela_cli

#endif
