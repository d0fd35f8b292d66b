// A misbehaving server for the integration tests: vela_fault_server PIPE MODE.
//
// It answers RegisterClient normally and then misbehaves on the first Execute as MODE says:
//   half-reply   kills itself in the middle of its reply (on Windows: before it)
//   oversize     announces a reply one byte over the 64 MiB cap and then stalls
//   echo         behaves: echoes the data of each Execute

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <cstdio>
#include <string>
#include <thread>

#include "FaultWriter.h"

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

namespace {

void Serve(void* handle, const std::string& mode) {
    try {
        for (;;) {
            const VelaString message = Utils::ReadMessage(handle);
            const std::string text(message.c_str(), message.length());
            if (text.find("\"RegisterClient\"") != std::string::npos) {
                Utils::SendMessageW(handle, "{\"registered\": true}");
            } else if (text.find("\"Execute\"") != std::string::npos) {
                if (mode == "half-reply") {
                    vela_fault::HalfReplyThenDie(handle);
                } else if (mode == "oversize") {
                    vela_fault::OversizeThenStall(handle);
                } else {
                    const std::size_t start = text.find("\"data\": ") + 8;
                    const std::string data = text.substr(start, text.size() - 1 - start);
                    Utils::SendMessageW(handle, VelaString(data.data(), data.size()));
                }
            }
        }
    } catch (const std::exception&) {
    }
    Utils::ClosePipe(handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vela_fault_server PIPE MODE\n");
        return 2;
    }
    PipeServer server(argv[1]);
    const std::string mode = argv[2];
    while (void* handle = server.Accept()) {
        std::thread(Serve, handle, mode).detach();
    }
    return 0;
}
