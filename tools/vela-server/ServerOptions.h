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
    bool readStdin = true;
    // Set by --help and --version, with the text to print in `text`.
    bool help = false;
    bool version = false;
    std::string text;

    // False with `error` set (one line) for a command line that does not parse.
    bool Parse(int argc, char** argv, std::string& error);
};

}  // namespace vela_server

#endif
