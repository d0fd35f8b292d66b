#include "ServerOptions.h"

#include <VelaCore/Communication/Pipes/Utils.h>
#include <CLI/CLI.hpp>

#include "ArgumentCheck.h"
#include "Manual.h"

namespace vela_server {

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::Utils;

// Splits at the last colon, so a type may itself contain colons: "a:b:500" gives type "a:b" and
// 500 ms. The tick may already be changed when the result is false.
bool ParseTick(const std::string& text, ServerOptions::Tick& tick) {
    const std::size_t colon = text.rfind(':');
    // The difference counts the colon as well, so a limit of 10 allows nine digits, which
    // std::stol can hold even in a 32-bit long.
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
    // Zero is refused because a tick without a period would push events with no pause.
    return tick.periodMs > 0;
}

}  // namespace

bool ServerOptions::Parse(int argc, char** argv, std::string& error) {
    CLI::App app(
        "A reference server for VelaCoreSDK clients. Serves the request pipe NAME and\n"
        "the event pipe NAMEEvent, many clients at once, and prints each exchange as one\n"
        "JSON line on standard output. Stop it with Ctrl-C (SIGINT) or SIGTERM.",
        "vela-server");
    app.set_version_flag("--version", std::string("vela-server ") + VELA_TOOLS_VERSION);
    app.footer(
        "Exit status: 0 after a clean stop, 1 when the pipes cannot be served, 2 for bad\n"
        "usage or a bad rules, events or replay file, 3 when --strict found requests that\n"
        "matched no recorded exchange. Details: " VELA_TOOLS_MANUAL("vela-server") ".");
    // Both pipes must be possible, the event pipe's longer name too.
    const CLI::Validator pipeName(
        [](const std::string& value) {
            if (value.empty()) {
                return std::string("the pipe name must not be empty");
            }
            if (Utils::PipeLocation(value.c_str()).empty() ||
                Utils::PipeLocation((value + "Event").c_str()).empty()) {
                return "'" + value + "' cannot name a pipe: " + Utils::PipeNameRule().c_str();
            }
            return std::string();
        },
        "");
    app.add_option("--pipe", pipe, "request pipe name")
        ->type_name("NAME")
        ->capture_default_str()
        ->check(pipeName);
    app.add_option("--rules", rulesFile,
                   "replies by rule: '[@Method] PATTERN => REPLY' lines; without a matching rule\n"
                   "Execute gets {\"ok\": true, \"echo\": <data>}")
        ->type_name("FILE");
    app.add_option("--events", eventsFile,
                   "'DELAY_MS TYPE DATA' lines, pushed once the first event client has\n"
                   "connected, each DELAY_MS after the one before")
        ->type_name("FILE");
    std::vector<std::string> tickTexts;
    const CLI::Validator tickForm(
        [](const std::string& value) {
            Tick tick;
            return ParseTick(value, tick)
                       ? std::string()
                       : "wants TYPE:MS with MS a positive number of milliseconds, not '" + value +
                             "'";
        },
        "");
    app.add_option("--tick", tickTexts, "pushes an event TYPE every MS milliseconds (may repeat)")
        ->type_name("TYPE:MS")
        ->check(tickForm);
    app.add_option("--replay", replayFile,
                   "answer each request with the reply of the first unused exchange of the\n"
                   "same method and data in FILE (a recording of vela-cli tap, or this\n"
                   "server's log), and push its events at their offsets from the registration")
        ->type_name("FILE");
    std::string match = "exact";
    app.add_option("--match", match,
                   "with --replay: compare data byte for byte (exact) or as JSON values,\n"
                   "key order and white space aside (json)")
        ->type_name("HOW")
        ->capture_default_str()
        ->check(CLI::IsMember({"exact", "json"}));
    app.add_flag("--events-now", eventsNow,
                 "with --replay: push each client's recorded events at once, not at their "
                 "offsets");
    app.add_flag("--strict", strict,
                 "with --replay: a request that matches no recorded exchange gets an error\n"
                 "reply, not the rules' answer, and is named on standard error; the exit\n"
                 "status is then 3");
    bool noStdin = false;
    app.add_flag("--no-stdin", noStdin,
                 "do not read events ('TYPE DATA' lines) from standard input");
    app.add_option("--ready-file", readyFile,
                   "once both pipes accept clients, write the process id to FILE; removing\n"
                   "FILE stops the server, and a clean stop removes it")
        ->type_name("FILE");
    app.add_flag("--background", background,
                 "serve from a process of its own: return once it serves (exit status 0),\n"
                 "or with its error; needs --ready-file, does not read standard input");
    app.add_option("--log", logFile,
                   "with --background: where the exchanges and messages go (default: the\n"
                   "ready file's name followed by .log)")
        ->type_name("FILE");
    app.add_flag("--in-background", inBackground)->group("");
    app.add_option("--exit-after", exitAfterSeconds,
                   "stop after SECONDS as on SIGTERM, a bound for a server left running")
        ->type_name("SECONDS")
        ->check(vela_tools::WholeNumber(1, 604800));
    app.add_option("--spin-us", spinUs,
                   "after each reply, poll for the connection's next request for up to\n"
                   "MICROSECONDS before blocking (adaptive; 0, the default, blocks at once)")
        ->type_name("MICROSECONDS")
        ->check(vela_tools::WholeNumber(0, Utils::kMaxSpinMicroseconds));
    const CLI::Option* stop =
        app.add_option("--stop", stopFile,
                       "stop the server whose ready file FILE is and wait until it has ended")
            ->type_name("FILE");
    const std::string missing = vela_tools::OptionWithoutValue(app, 1, argc, argv);
    if (!missing.empty()) {
        error = missing;
        return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        help = true;
        text = app.help();
        return true;
    } catch (const CLI::CallForVersion&) {
        version = true;
        text = app.version() + "\n";
        return true;
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
        return false;
    }
    if (stop->count() > 0) {
        for (const CLI::Option* option : app.get_options()) {
            if (option != stop && option->count() > 0) {
                error = "--stop takes no other option";
                return false;
            }
        }
    }
    if ((background || inBackground) && readyFile.empty()) {
        error = "--background needs --ready-file FILE, the file by which --stop FILE ends it";
        return false;
    }
    if (!logFile.empty() && !background && !inBackground) {
        error = "--log is for --background (in the foreground, redirect the output)";
        return false;
    }
    if (replayFile.empty() && (match != "exact" || eventsNow || strict)) {
        error = "--match, --events-now and --strict are for --replay FILE";
        return false;
    }
    matchJson = match == "json";
    for (const std::string& tickText : tickTexts) {
        Tick tick;
        ParseTick(tickText, tick);
        ticks.push_back(tick);
    }
    readStdin = !noStdin && !background && !inBackground;
    return true;
}

}  // namespace vela_server
