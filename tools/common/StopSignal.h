#ifndef VELA_TOOLS_STOPSIGNAL_H
#define VELA_TOOLS_STOPSIGNAL_H

// The user's request to stop a tool: SIGINT or SIGTERM on POSIX, Ctrl-C, Ctrl-Break or the
// console closing on Windows. The system part lives in posix/ and win32/.

#include <chrono>

namespace vela_tools {

class StopSignal {
public:
    // Takes over the stop signals. Call it first in main, before any thread starts, so that on
    // POSIX every later thread inherits the blocked signal mask.
    static void Install();

    // Blocks until a stop was requested, or until `timeout` has passed; true when requested.
    static bool WaitFor(std::chrono::milliseconds timeout);
    static void Wait();
    static bool Requested();

    // Requests the stop from inside the program (the same path the signals take).
    static void Raise();

private:
    static void InstallSystemHandler();
};

}  // namespace vela_tools

#endif
