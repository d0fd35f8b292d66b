#ifndef VELA_TOOLS_PROCESS_H
#define VELA_TOOLS_PROCESS_H

// The little the tools need to know about processes beyond the platform library's: their own
// path and id, whether another process still runs, and ending one. The system parts live in
// posix/ and win32/.

#include <string>
#include <vector>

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

    // Starts the program `path` with `arguments` (the words after its name) to run on after
    // this one: a session or process group of its own, no console, standard input from the
    // null device, standard output and error into the file `log` (created, or emptied), and no
    // other descriptor or handle of this process. Returns its id, or -1 with `error` set.
    static int StartInBackground(const std::string& path, const std::vector<std::string>& arguments,
                                 const std::string& log, std::string& error);
};

}  // namespace vela_tools

#endif
