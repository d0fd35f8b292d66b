#include "ServerOptions.h"

#include <cstring>

namespace vela_server {

namespace {

bool ParseTick(const std::string& text, ServerOptions::Tick& tick) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.size() - colon > 10) {
        return false;
    }
    for (std::size_t at = colon + 1; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
    }
    tick.type = text.substr(0, colon);
    if (tick.type.find_first_of(" \t") != std::string::npos) {
        return false;
    }
    tick.periodMs = std::stol(text.substr(colon + 1));
    return tick.periodMs > 0;
}

}  // namespace

const char* ServerOptions::Usage() {
    return "usage: vela-server [--pipe NAME] [--rules FILE] [--events FILE] [--tick TYPE:MS]...\n"
           "                   [--no-stdin]\n"
           "\n"
           "A reference server for VelaCoreSDK clients. Serves the request pipe NAME and the\n"
           "event pipe NAMEEvent, many clients at once, and prints each exchange as one JSON\n"
           "line on standard output. Stop it with Ctrl-C (SIGINT) or SIGTERM.\n"
           "\n"
           "  --pipe NAME      request pipe name (default VelaDemo)\n"
           "  --rules FILE     replies by rule: '[@Method] PATTERN => REPLY' lines; without a\n"
           "                   matching rule Execute gets {\"ok\": true, \"echo\": <data>}\n"
           "  --events FILE    'DELAY_MS TYPE DATA' lines, pushed once the first event client\n"
           "                   has connected, each DELAY_MS after the one before\n"
           "  --tick TYPE:MS   pushes an event TYPE every MS milliseconds (may repeat)\n"
           "  --no-stdin       do not read events ('TYPE DATA' lines) from standard input\n"
           "  --help           this text\n"
           "\n"
           "Exit status: 0 after a clean stop, 1 when the pipes cannot be served, 2 for bad\n"
           "usage or a bad rules or events file. Details: docs/tools.md.\n";
}

bool ServerOptions::Parse(int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + option + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (option == "--help" || option == "-h") {
            help = true;
        } else if (option == "--pipe") {
            if (!value(pipe)) {
                return false;
            }
        } else if (option == "--rules") {
            if (!value(rulesFile)) {
                return false;
            }
        } else if (option == "--events") {
            if (!value(eventsFile)) {
                return false;
            }
        } else if (option == "--tick") {
            std::string text;
            Tick tick;
            if (!value(text)) {
                return false;
            }
            if (!ParseTick(text, tick)) {
                error = "--tick wants TYPE:MS with MS a positive number of milliseconds, not '" +
                        text + "'";
                return false;
            }
            ticks.push_back(tick);
        } else if (option == "--no-stdin") {
            readStdin = false;
        } else {
            error = "unknown argument '" + option + "'";
            return false;
        }
    }
    if (pipe.empty()) {
        error = "the pipe name must not be empty";
        return false;
    }
    return true;
}

}  // namespace vela_server
