// A misbehaving server for the integration tests: vela_fault_server PIPE SCRIPT
//
// Every connection follows SCRIPT, of the form PHASE:ACTION. The server answers every request like
// a healthy server (RegisterClient with
// {"registered": true}, Execute with its data, DeRegisterClient with nothing) except the first
// request of PHASE ("accept", "register" or "execute"), where it does ACTION instead:
//   close             closes the connection without a reply (at "accept": before reading)
//   half              writes the header of a 64-byte reply and 32 bytes of it, then closes
//   frame/L/B[/close] writes a header announcing L bytes, then B bytes of 'x'; then closes, or
//                     with no "/close" goes on serving
//   garbage           replies properly, then writes "GARBAGE!" and goes on serving
//   stall             writes a header of 1000 and 500 bytes, sleeps 300 ms, then closes
//   kill              writes a header of 1 MiB and half of it, then kills itself (SIGKILL)
//   silent            never answers, and never reads again on that connection
//   drip/L/MS         a reply of L bytes of 'x' whose bytes come MS milliseconds apart, then
//                     goes on serving
//   late/MS           replies properly, but only after MS milliseconds, then goes on serving
//   stop              stops the whole server (SIGSTOP; on Windows the connection goes silent)
//   events[/COUNT]    (register only) replies, then serves PIPE followed by "Event" to one
//                     listener: events {"event": "tick","data": N} for N = 1, 2, ...; without
//                     COUNT one every millisecond, and after the 50th a header with half an
//                     event, then it kills itself; with COUNT that many as fast as they are
//                     taken, then it stays
// The older forms "half-reply", "oversize" and "echo" mean execute:kill,
// execute:frame/67108865/0 and a healthy server.
//
// Frames, stray bytes and death go through FaultWriter.h, one per system: on Windows a
// message-mode pipe has no length header, so each fault is written as its nearest message-mode
// form (see win32/FaultWriter.h).

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FaultWriter.h"
#include "JoinedThreads.h"

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

namespace {

// Every thread the server starts: per connection, and the event pusher.
vela_helpers::JoinedThreads threads;

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string Normalise(const std::string& script) {
    if (script == "half-reply") {
        return "execute:kill";
    }
    if (script == "oversize") {
        return "execute:frame/67108865/0";
    }
    if (script == "echo") {
        return "none:none";
    }
    return script;
}

std::string EventPipe;

// With count 0: one event a millisecond, and after the 50th half an event and death. Otherwise
// `count` events as fast as the listener takes them, then the connection stays open.
void PushEvents(long count) try {
    PipeServer events{VelaString(EventPipe.c_str())};
    void* listener = events.Accept();
    for (long n = 1; listener != nullptr; ++n) {
        if (count > 0) {
            if (n > count) {
                vela_fault::StallForever();
            }
            Utils::SendMessageW(listener, EventMessage::Encode("tick", std::to_string(n).c_str()));
            continue;
        }
        if (n > 50) {
            const std::string cut = "{\"event\": \"tick\",\"data\": ";
            vela_fault::WriteFrame(listener, cut.size() * 2, cut);
            vela_fault::Die();
        }
        Utils::SendMessageW(listener, EventMessage::Encode("tick", std::to_string(n).c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
} catch (const std::exception& error) {
    std::fprintf(stderr, "vela_fault_server: %s\n", error.what());
}

// Does ACTION in place of the reply; false when the connection is to be closed.
bool Misbehave(void* handle, const std::string& action, const std::string& reply) {
    const std::vector<std::string> words = SplitAt(action, '/');
    if (words[0] == "close") {
        return false;
    }
    if (words[0] == "half") {
        vela_fault::WriteFrame(handle, 64, std::string(32, 'x'));
        return false;
    }
    if (words[0] == "frame" && words.size() >= 3) {
        vela_fault::WriteFrame(handle, std::stoull(words[1]),
                               std::string(std::stoul(words[2]), 'x'));
        return !(words.size() > 3 && words[3] == "close");
    }
    if (words[0] == "garbage") {
        Utils::SendMessageW(handle, VelaString(reply.data(), reply.size()));
        vela_fault::WriteStray(handle, "GARBAGE!");
        return true;
    }
    if (words[0] == "stall") {
        vela_fault::WriteFrame(handle, 1000, std::string(500, 'x'));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    }
    if (words[0] == "kill") {
        vela_fault::WriteFrame(handle, 1 << 20, std::string(1 << 19, 'x'));
        vela_fault::Die();
    }
    if (words[0] == "silent") {
        vela_fault::StallForever();
    }
    if (words[0] == "drip" && words.size() >= 3) {
        vela_fault::Drip(handle, static_cast<std::uint32_t>(std::stoul(words[1])),
                         static_cast<unsigned>(std::stoul(words[2])));
        return true;
    }
    if (words[0] == "late" && words.size() >= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(words[1])));
        Utils::SendMessageW(handle, VelaString(reply.data(), reply.size()));
        return true;
    }
    if (words[0] == "stop") {
        vela_fault::Freeze();
        vela_fault::StallForever();
    }
    if (words[0] == "events") {
        Utils::SendMessageW(handle, VelaString(reply.data(), reply.size()));
        const long count = words.size() > 1 ? std::stol(words[1]) : 0L;
        threads.Start([count] { PushEvents(count); });
        return true;
    }
    std::fprintf(stderr, "vela_fault_server: unknown action %s\n", action.c_str());
    std::abort();
}

void Serve(void* handle, std::string script) {
    const std::vector<std::string> parts = SplitAt(Normalise(script), ':');
    const std::string phase = parts[0];
    const std::string action = parts.size() > 1 ? parts[1] : "close";
    bool done = false;
    try {
        if (phase == "accept") {
            done = true;
            if (!Misbehave(handle, action, "")) {
                Utils::ClosePipe(handle);
                return;
            }
        }
        for (;;) {
            const VelaString message = Utils::ReadMessage(handle);
            VelaString name, data;
            RequestMessage::Decode(message.c_str(), message.length(), name, data);
            const std::string request(name.c_str(), name.length());
            std::string reply;
            bool answer = true;
            std::string method = "DeRegisterClient";
            if (request == "RegisterClient") {
                method = "register";
                reply = "{\"registered\": true}";
            } else if (request == "Execute") {
                method = "execute";
                reply.assign(data.c_str(), data.length());
            } else {
                answer = false;
            }
            if (!done && method == phase) {
                done = true;
                if (!Misbehave(handle, action, reply)) {
                    break;
                }
                continue;
            }
            if (answer) {
                Utils::SendMessageW(handle, VelaString(reply.data(), reply.size()));
            }
        }
    } catch (const std::exception&) {
        // The client went away.
    }
    Utils::ClosePipe(handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vela_fault_server PIPE SCRIPT\n");
        return 2;
    }
    EventPipe = std::string(argv[1]) + "Event";
    PipeServer server{VelaString(argv[1])};
    while (void* handle = server.Accept()) {
        const std::string script(argv[2]);
        threads.Start([handle, script] { Serve(handle, script); });
    }
    return 0;
}
