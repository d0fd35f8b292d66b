#ifndef VELA_TOOLS_PROCESS_H
#define VELA_TOOLS_PROCESS_H

// The little the tools need to know about processes beyond the platform library's: their own
// path and id, whether another process still runs, and ending one. The system parts live in
// posix/ and win32/.

#include <string>

namespace vela_tools {

class Process {
public:
    static int CurrentId();
    // The full path of this program's executable, UTF-8; empty when the system does not say.
    static std::string ExecutablePath();
    // True while the process `id` runs (a process of another user counts as running).
    static bool Runs(int id);
    // Ends the process `id` at once, without waiting.
    static void End(int id);
};

}  // namespace vela_tools

#endif
