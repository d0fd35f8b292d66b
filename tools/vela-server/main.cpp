// vela-server: a reference server for developing and testing clients without the desktop
// application. Its options in ServerOptions.cpp (--help), details in docs/tools.md, from which
// the build makes its manual page.

#include <VelaCore/Communication/Pipes/Utils.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Background.h"
#include "Console.h"
#include "EventHub.h"
#include "EventScript.h"
#include "ExchangeLog.h"
#include "ReadyFile.h"
#include "RequestServer.h"
#include "RuleSet.h"
#include "ServerOptions.h"
#include "StopSignal.h"

using namespace vela_server;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using vela_tools::StopSignal;

namespace {

// Reads "TYPE DATA" lines until standard input ends. Detached: a read of a terminal cannot be
// interrupted portably, and the hub sends nothing once stopped.
void ReadStdinEvents(std::shared_ptr<EventHub> hub) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string type;
        std::string data;
        if (!EventScript::SplitEventLine(line, type, data)) {
            continue;
        }
        hub->Push(type, data);
    }
}

void PlayScript(const EventScript& script, EventHub& hub) {
    while (!hub.WaitForListener(std::chrono::milliseconds(200))) {
        if (StopSignal::Requested()) {
            return;
        }
    }
    for (const EventScript::Event& event : script.Events()) {
        if (StopSignal::WaitFor(std::chrono::milliseconds(event.delayMs))) {
            return;
        }
        hub.Push(event.type, event.data);
    }
}

void Tick(const ServerOptions::Tick& tick, EventHub& hub) {
    for (long count = 1; !StopSignal::WaitFor(std::chrono::milliseconds(tick.periodMs)); ++count) {
        hub.Push(tick.type, "{\"tick\": " + std::to_string(count) + "}");
    }
}

// Stops the server when its ready file is removed, or once --exit-after has passed.
void Watch(const ServerOptions& options) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.exitAfterSeconds);
    while (!StopSignal::WaitFor(std::chrono::milliseconds(100))) {
        if (!options.readyFile.empty() && !ReadyFile::Exists(options.readyFile)) {
            std::fprintf(stderr, "vela-server: the ready file %s was removed\n",
                         options.readyFile.c_str());
            StopSignal::Raise();
        } else if (options.exitAfterSeconds > 0 && std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "vela-server: %ld s have passed (--exit-after)\n",
                         options.exitAfterSeconds);
            StopSignal::Raise();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = vela_tools::Console::Arguments(argc, argv);
    std::vector<char*> utf8 = vela_tools::ArgumentPointers(arguments);
    argc = static_cast<int>(arguments.size());
    argv = utf8.data();
    StopSignal::Install();
    vela_tools::Console::UseBinaryOutput();

    ServerOptions options;
    std::string error;
    if (!options.Parse(argc, argv, error)) {
        std::fprintf(stderr, "vela-server: %s\nRun 'vela-server --help' for the options.\n",
                     error.c_str());
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(options.text.c_str(), stdout);
        return 0;
    }
    if (!options.stopFile.empty()) {
        return Background::Stop(options.stopFile);
    }
    RuleSet rules;
    EventScript script;
    if ((!options.rulesFile.empty() && !rules.Load(options.rulesFile, error)) ||
        (!options.eventsFile.empty() && !script.Load(options.eventsFile, error))) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        return 2;
    }
    if (options.background) {
        return Background::Start(options,
                                 std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    if (StopSignal::Requested()) {
        return 0;
    }

    ExchangeLog log(stdout);
    std::unique_ptr<RequestServer> requests;
    std::shared_ptr<EventHub> hub;
    try {
        requests.reset(new RequestServer(options.pipe, rules, log));
        hub = std::make_shared<EventHub>(options.pipe + "Event", log);
    } catch (const std::exception& failure) {
        // The platform's message names the pipe's path and the cause.
        std::fprintf(stderr, "vela-server: %s\n", failure.what());
        return 1;
    }
    const std::string location = Utils::PipeLocation(options.pipe.c_str()).c_str();
    std::fprintf(stderr,
                 "vela-server: serving pipe %s at %s (events on %sEvent), %zu rule(s); stop "
                 "with Ctrl-C\n",
                 options.pipe.c_str(), location.c_str(), options.pipe.c_str(), rules.Size());
    if (!options.readyFile.empty() && !ReadyFile::Write(options.readyFile, error)) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        hub->Stop();
        requests->Stop();
        return 1;
    }

    std::vector<std::thread> feeders;
    if (!script.Events().empty()) {
        feeders.emplace_back([&] { PlayScript(script, *hub); });
    }
    for (const ServerOptions::Tick& tick : options.ticks) {
        feeders.emplace_back([&hub, tick] { Tick(tick, *hub); });
    }
    if (options.readStdin) {
        std::thread(ReadStdinEvents, hub).detach();
    }
    if (!options.readyFile.empty() || options.exitAfterSeconds > 0) {
        feeders.emplace_back([&options] { Watch(options); });
    }

    StopSignal::Wait();
    // The hub first: it wakes a feeder blocked on a listener that reads no more.
    hub->Stop();
    for (std::thread& feeder : feeders) {
        feeder.join();
    }
    requests->Stop();
    if (!options.readyFile.empty()) {
        ReadyFile::RemoveIfOwn(options.readyFile);
    }
    std::fprintf(stderr, "vela-server: stopped\n");
    std::fflush(stdout);
    return 0;
}
