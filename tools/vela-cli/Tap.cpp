#include "Tap.h"

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "PrivateFile.h"
#include "ReadyFile.h"
#include "ServerWait.h"
#include "StopSignal.h"

namespace vela_cli {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using vela_tools::ReadyFile;
using vela_tools::StopSignal;

namespace {

// How often the tap looks for a server that has gone.
constexpr auto kProbeInterval = std::chrono::milliseconds(200);

// A view of the bytes of `text`, which must outlive it.
std::string_view View(const VelaString& text) {
    return std::string_view(text.c_str(), text.length());
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int Tap::Run(const Options& options) {
    // Taken before any thread starts, so that Ctrl-C ends the tap in order.
    StopSignal::Install();
    if (!ServerWait::ForPipe(options.upstream, static_cast<int>(options.wait))) {
        return 1;
    }
    std::string error;
    std::FILE* file = vela_tools::PrivateFile::Create(options.record, error);
    if (file == nullptr) {
        std::fprintf(stderr, "vela-cli: %s\n", error.c_str());
        return 1;
    }
    int status = 1;
    {
        vela_tools::ExchangeLog log(file);
        Tap tap(options, log);
        if (tap.Serve()) {
            std::fprintf(stderr,
                         "vela-cli: tapping pipe %s as %s at %s (events on %sEvent), recording to "
                         "%s; stop with Ctrl-C\n",
                         options.upstream.c_str(), options.pipe.c_str(),
                         Utils::PipeLocation(options.pipe.c_str()).c_str(), options.pipe.c_str(),
                         options.record.c_str());
            if (options.readyFile.empty() || ReadyFile::Write(options.readyFile, error)) {
                std::thread watcher(ReadyFile::Watch, "vela-cli", options.readyFile, 0L);
                status = tap.Watch() ? 0 : 1;
                StopSignal::Raise();
                watcher.join();
            } else {
                std::fprintf(stderr, "vela-cli: %s\n", error.c_str());
            }
            // Every connection ends, and with it every line, before the file is closed.
            tap.StopServing();
            if (!options.readyFile.empty()) {
                ReadyFile::RemoveIfOwn(options.readyFile);
            }
        }
    }
    if (std::fclose(file) != 0 || status != 0) {
        if (status == 0) {
            std::fprintf(stderr, "vela-cli: %s: the recording could not be written whole\n",
                         options.record.c_str());
        }
        return 1;
    }
    std::fprintf(stderr, "vela-cli: stopped; the recording is %s\n", options.record.c_str());
    return 0;
}

bool Tap::Serve() {
    try {
        const auto relay = [](const TapConnection::Handler& serve) {
            return [&serve](void* handle) {
                return std::unique_ptr<vela_tools::PipeAcceptor::Connection>(
                    new TapConnection(handle, serve));
            };
        };
        requests_.reset(new vela_tools::PipeAcceptor(options_.pipe, relay(serveRequests_)));
        events_.reset(new vela_tools::PipeAcceptor(options_.pipe + "Event", relay(serveEvents_)));
        return true;
    } catch (const std::exception& failure) {
        // The platform's message names the pipe's path and the cause.
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        StopServing();
        return false;
    }
}

void Tap::StopServing() {
    if (events_) {
        events_->Stop();
        events_.reset();
    }
    if (requests_) {
        requests_->Stop();
        requests_.reset();
    }
}

bool Tap::UpstreamAnswers() const {
    void* probe = Utils::OpenPipe(VelaString(options_.upstream.c_str()));
    if (Utils::IsNoPipe(probe)) {
        return false;
    }
    Utils::ClosePipe(probe);
    return true;
}

bool Tap::Watch() {
    while (!StopSignal::WaitFor(kProbeInterval)) {
        if (!lost_.exchange(false) || UpstreamAnswers()) {
            continue;
        }
        // Gone: every client of the tap sees its connection end, and a new one finds no server;
        // said once that is so.
        StopServing();
        std::fprintf(stderr,
                     "vela-cli: the server on pipe %s has gone; not serving %s until it "
                     "is back\n",
                     options_.upstream.c_str(), options_.pipe.c_str());
        while (!UpstreamAnswers()) {
            if (StopSignal::WaitFor(kProbeInterval)) {
                return true;
            }
        }
        if (!Serve()) {
            return false;
        }
        std::fprintf(stderr, "vela-cli: the server on pipe %s is back; serving %s again\n",
                     options_.upstream.c_str(), options_.pipe.c_str());
    }
    return true;
}

void Tap::ServeRequests(TapConnection& connection) {
    if (!connection.Attach(Utils::OpenPipe(VelaString(options_.upstream.c_str())))) {
        return;
    }
    if (Utils::IsNoPipe(connection.Up())) {
        Lost();
        return;
    }
    int id = 0;  // Given at the first request, as the server gives its own.
    for (;;) {
        VelaString received;
        try {
            received = Utils::ReadMessage(connection.Down());
        } catch (const std::exception&) {
            return;  // The client closed its end (its upstream closes with it), or a stop.
        }
        const std::string_view message = View(received);
        if (id == 0) {
            id = nextClient_++;
        }
        VelaString method;
        VelaString data;
        const bool envelope = RequestMessage::Decode(message.data(), message.size(), method, data);
        const auto start = std::chrono::steady_clock::now();
        if (!Utils::SendMessageW(connection.Up(), received)) {
            if (!connection.Stopping()) {
                Lost();
            }
            return;
        }
        const auto record = [&](std::string_view reply, bool hasReply, double ms) {
            if (envelope) {
                log_.Request(id, View(method), View(data), reply, hasReply, ms);
            } else {
                log_.Malformed(id, message, reply, hasReply, ms);
            }
        };
        // Every request but a deregistration is answered with one reply.
        if (envelope && View(method) == "DeRegisterClient") {
            record(std::string_view(), false, -1);
            continue;
        }
        VelaString replied;
        try {
            replied = Utils::ReadMessage(connection.Up());
        } catch (const std::exception&) {
            if (!connection.Stopping()) {
                // Sent, and never answered: the client sees its connection end, as it would.
                record(std::string_view(), false, MillisecondsSince(start));
                Lost();
            }
            return;
        }
        if (envelope && View(method) == "RegisterClient") {
            lastRegistered_.store(id);
        }
        // Recorded before the reply goes on, as the server logs it.
        record(View(replied), true, MillisecondsSince(start));
        if (!Utils::SendMessageW(connection.Down(), replied)) {
            return;  // The client went away while its request was answered.
        }
    }
}

void Tap::ServeEvents(TapConnection& connection) {
    const int owner = lastRegistered_.load();
    if (!connection.Attach(Utils::OpenPipe(VelaString((options_.upstream + "Event").c_str())))) {
        return;
    }
    if (Utils::IsNoPipe(connection.Up())) {
        Lost();
        return;
    }
    for (;;) {
        VelaString received;
        try {
            received = Utils::ReadMessage(connection.Up());
        } catch (const std::exception&) {
            if (!connection.Stopping()) {
                Lost();  // The listener's connection ends with it, and it looks again.
            }
            return;
        }
        const bool delivered = Utils::SendMessageW(connection.Down(), received);
        const std::string_view message = View(received);
        VelaString type;
        VelaString data;
        if (EventMessage::Decode(message.data(), message.size(), type, data)) {
            log_.Event(View(type), View(data), delivered ? 1 : 0, owner);
        } else {
            log_.MalformedEvent(message, delivered ? 1 : 0, owner);
        }
        if (!delivered) {
            return;  // The listener went away: so does its connection upstream.
        }
    }
}

}  // namespace vela_cli
