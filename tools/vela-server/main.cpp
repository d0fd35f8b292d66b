// vela-server: a reference server for developing and testing clients without the desktop
// application. Its options in ServerOptions.cpp (--help), details in docs/tools.md, from which
// the build makes its manual page.

#include <VelaCore/Communication/Pipes/Utils.h>

#include <atomic>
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
#include "Recording.h"
#include "Replay.h"
#include "ReplayPlayer.h"
#include "RequestServer.h"
#include "RuleSet.h"
#include "ServerOptions.h"
#include "StopSignal.h"

using namespace vela_server;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using vela_tools::ReadyFile;
using vela_tools::StopSignal;

namespace {

// Reads "TYPE DATA" lines until standard input ends. Detached: a read of a terminal cannot be
// interrupted portably, and the hub sends nothing once stopped.
void ReadStdinEvents(std::shared_ptr<EventHub> hub) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string type;
        std::string data;
        // A blank line has no type and is skipped; it does not end the reading.
        if (!EventScript::SplitEventLine(line, type, data)) {
            continue;
        }
        hub->Push(type, data);
    }
}

void PlayScript(const EventScript& script, EventHub& hub) {
    // Waits in short slices so that a stop request is noticed even if no event client ever
    // connects.
    while (!hub.WaitForListener(std::chrono::milliseconds(200))) {
        if (StopSignal::Requested()) {
            return;
        }
    }
    for (const EventScript::Event& event : script.Events()) {
        // Each delay starts after the previous push: delays of 500 and 200 send the events about
        // 500 and 700 ms after the listener was seen. A stop request cuts the wait short and drops
        // the remaining events.
        if (StopSignal::WaitFor(std::chrono::milliseconds(event.delayMs))) {
            return;
        }
        hub.Push(event.type, event.data);
    }
}

void Tick(const ServerOptions::Tick& tick, EventHub& hub) {
    // The first event comes after one full period, not at once, and carries {"tick": 1}. The time
    // a push takes adds to the period.
    for (long count = 1; !StopSignal::WaitFor(std::chrono::milliseconds(tick.periodMs)); ++count) {
        hub.Push(tick.type, "{\"tick\": " + std::to_string(count) + "}");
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
    Recording recording;
    if ((!options.rulesFile.empty() && !rules.Load(options.rulesFile, error)) ||
        (!options.eventsFile.empty() && !script.Load(options.eventsFile, error)) ||
        (!options.replayFile.empty() && !recording.Load(options.replayFile, error))) {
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
    // Ended in the reverse order: the hub (which pushes events), the requests (which schedule
    // them), the player.
    std::unique_ptr<Replay> replay;
    std::unique_ptr<ReplayPlayer> player;
    std::atomic<int> lastRegistered{0};
    std::unique_ptr<RequestServer> requests;
    std::shared_ptr<EventHub> hub;
    try {
        Replaying replaying;
        if (!options.replayFile.empty()) {
            replay.reset(new Replay(
                recording, options.matchJson ? Replay::Match::Json : Replay::Match::Exact));
            player.reset(new ReplayPlayer(options.eventsNow));
            replaying.replay = replay.get();
            replaying.strict = options.strict;
            replaying.registered = [&](int client, int recordedClient) {
                lastRegistered.store(client);
                player->Schedule(client, replay->Register(recordedClient));
            };
            // What belongs to no registration goes to every listener, as an events file would.
            long long previous = 0;
            for (const Replay::Push& push : replay->Unowned()) {
                script.Add({options.eventsNow ? 0L : static_cast<long>(push.offsetMs - previous),
                            push.type, push.data});
                previous = push.offsetMs;
            }
        }
        requests.reset(new RequestServer(options.pipe, rules, log, replaying,
                                         static_cast<unsigned>(options.spinUs)));
        hub = std::make_shared<EventHub>(options.pipe + "Event", log,
                                         replay ? &lastRegistered : nullptr);
        if (player) {
            player->Play(*hub);
        }
    } catch (const std::exception& failure) {
        // The platform's message names the pipe's path and the cause.
        std::fprintf(stderr, "vela-server: %s\n", failure.what());
        return 1;
    }
    const std::string location = Utils::PipeLocation(options.pipe.c_str()).c_str();
    std::fprintf(stderr,
                 "vela-server: serving pipe %s at %s (events on %sEvent), %zu rule(s)%s; stop "
                 "with Ctrl-C\n",
                 options.pipe.c_str(), location.c_str(), options.pipe.c_str(), rules.Size(),
                 replay ? (", replaying " + options.replayFile).c_str() : "");
    if (!options.readyFile.empty() && !ReadyFile::Write(options.readyFile, error)) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        hub->Stop();
        if (player) {
            player->Stop();
        }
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
        feeders.emplace_back([&options] {
            ReadyFile::Watch("vela-server", options.readyFile, options.exitAfterSeconds);
        });
    }

    StopSignal::Wait();
    // The hub first: it wakes a feeder blocked on a listener that reads no more.
    hub->Stop();
    if (player) {
        player->Stop();
    }
    for (std::thread& feeder : feeders) {
        feeder.join();
    }
    requests->Stop();
    if (!options.readyFile.empty()) {
        ReadyFile::RemoveIfOwn(options.readyFile);
    }
    int status = 0;
    std::string verdict;
    if (requests->Misses() > 0) {
        status = 3;
        for (const std::string& message : requests->MissMessages()) {
            verdict += message;
        }
        verdict += "vela-server: --strict: " + std::to_string(requests->Misses()) +
                   " request(s) matched no recorded exchange of " + options.replayFile + "\n";
        std::fputs(verdict.substr(verdict.rfind("vela-server: --strict: ")).c_str(), stderr);
    }
    if (options.inBackground) {
        // For the --stop that ended it, which is no parent to see the exit status.
        ReadyFile::WriteExit(options.readyFile, status, verdict);
    }
    std::fprintf(stderr, "vela-server: stopped\n");
    std::fflush(stdout);
    return status;
}
