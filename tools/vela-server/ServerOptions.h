#ifndef VELA_SERVER_SERVEROPTIONS_H
#define VELA_SERVER_SERVEROPTIONS_H

#include <string>
#include <vector>

namespace vela_server {

// The command line of vela-server.
struct ServerOptions {
    struct Tick {
        std::string type;
        long periodMs;
    };

    std::string pipe = "VelaDemo";
    std::string rulesFile;
    std::string eventsFile;
    std::vector<Tick> ticks;
    // --replay FILE: answer from a recording; its events at their offsets (or at once).
    std::string replayFile;
    bool matchJson = false;
    bool eventsNow = false;
    bool strict = false;
    bool readStdin = true;
    // Written once the server serves, and watched: removing it stops the server.
    std::string readyFile;
    // Serve from a process of its own and return once it serves (needs readyFile).
    bool background = false;
    // Set in that process: its standard streams leave the console for `logFile`.
    bool inBackground = false;
    std::string logFile;        // Defaults to readyFile + ".log" in the background.
    long exitAfterSeconds = 0;  // 0: no bound
    // How long each connection polls for its next request after a reply before it blocks.
    long spinUs = 0;
    // --stop FILE: stop the server whose ready file FILE is, and wait for it to end.
    std::string stopFile;
    // Set by --help and --version, with the text to print in `text`.
    bool help = false;
    bool version = false;
    std::string text;

    // False with `error` set (one line) for a command line that does not parse.
    bool Parse(int argc, char** argv, std::string& error);
};

}  // namespace vela_server

#endif
