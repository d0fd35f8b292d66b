#ifndef VELA_SERVER_BACKGROUND_H
#define VELA_SERVER_BACKGROUND_H

#include <string>
#include <vector>

#include "ServerOptions.h"

namespace vela_server {

// A server that outlives the command that started it, for a test fixture: one command starts it
// and returns once it serves, another stops it (vela-server --background, --stop).
class Background {
public:
    // Starts this program again with `arguments` (its own words after the program's name, with
    // --background among them) as a process of its own, and waits until that process has
    // written its ready file. Returns the exit status of the command: 0 once it serves, 1 when
    // it ended or did not serve in time (its log is then shown on standard error).
    static int Start(const ServerOptions& options, std::vector<std::string> arguments);

    // Removes the ready file `readyFile` and waits until its server has ended. Returns 0 when
    // it has, 1 when there was no such server, it had to be ended by force, or it ended with a
    // failure (a --strict replay that found requests it had no answer for, named then).
    static int Stop(const std::string& readyFile);
};

}  // namespace vela_server

#endif
