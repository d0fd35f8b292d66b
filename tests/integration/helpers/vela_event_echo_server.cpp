// A well-behaved server in its own process: vela_event_echo_server PIPE
//
// Serves the request pipe PIPE and the event pipe PIPEEvent. RegisterClient is answered with
// {"client": N}; Execute with its data, after which the same data is pushed as an event of type
// "echo" to every listener connected; DeRegisterClient gets no reply.

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

namespace {

std::mutex listenersMutex;
std::vector<void*> listeners;
std::atomic<int> clients{0};

void Push(const VelaString& data) {
    const VelaString event = EventMessage::Encode("echo", data);
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (auto it = listeners.begin(); it != listeners.end();) {
        if (Utils::SendMessageW(*it, event)) {
            ++it;
        } else {
            Utils::ClosePipe(*it);
            it = listeners.erase(it);
        }
    }
}

void Serve(void* handle) {
    try {
        for (;;) {
            const VelaString message = Utils::ReadMessage(handle);
            VelaString method, data;
            RequestMessage::Decode(message.c_str(), message.length(), method, data);
            if (std::strcmp(method.c_str(), "RegisterClient") == 0) {
                Utils::SendMessageW(handle,
                                    ("{\"client\": " + std::to_string(++clients) + "}").c_str());
            } else if (std::strcmp(method.c_str(), "Execute") == 0) {
                Utils::SendMessageW(handle, data);
                Push(data);
            }
        }
    } catch (const std::exception&) {
    }
    Utils::ClosePipe(handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vela_event_echo_server PIPE\n");
        return 2;
    }
    PipeServer requests(argv[1]);
    PipeServer events((std::string(argv[1]) + "Event").c_str());
    std::thread([&events] {
        while (void* handle = events.Accept()) {
            std::lock_guard<std::mutex> lock(listenersMutex);
            listeners.push_back(handle);
        }
    }).detach();
    while (void* handle = requests.Accept()) {
        std::thread(Serve, handle).detach();
    }
    return 0;
}
