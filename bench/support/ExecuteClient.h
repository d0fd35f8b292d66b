#ifndef VELA_BENCH_EXECUTECLIENT_H
#define VELA_BENCH_EXECUTECLIENT_H

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <string>

#include "support/RequestClient.h"

namespace vela_bench {

// BaseApplicationProxy::Execute through the SDK and libvelacore, on either system, registered
// with the server for its lifetime.
class ExecuteClient : public RequestClient {
public:
    // Registers with the server on the pipe `name`, in up to `registerAttempts` tries 50 ms apart
    // (a shared server may still be closing the connection of the client before); the last
    // failure is thrown.
    ExecuteClient(const std::string& name, const std::string& data, int registerAttempts = 1);
    ~ExecuteClient() override;
    ExecuteClient(const ExecuteClient&) = delete;
    ExecuteClient& operator=(const ExecuteClient&) = delete;

    void Call() override;
    bool Check() const override;

private:
    class Proxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
    public:
        explicit Proxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
    };

    Proxy proxy_;
    const Corvane::Wexel::Vela::Core::VelaString request_;
    const std::string envelope_;
    Corvane::Wexel::Vela::Core::VelaString reply_;
};

}  // namespace vela_bench

#endif
