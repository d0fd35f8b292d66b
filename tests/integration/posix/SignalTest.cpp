// Signals and the pipes: a signal that interrupts a blocking connect, write or read loses and
// corrupts nothing, and a peer that has gone never raises SIGPIPE in the client.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/TestEnvironment.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

using vela_test::Proxy;

std::atomic<int> signalsSeen{0};
extern "C" void CountSignal(int) {
    signalsSeen.fetch_add(1, std::memory_order_relaxed);
}

// Sends SIGUSR1 to one thread every 100 microseconds while it lives. The handler is installed
// without SA_RESTART, so every blocking call it interrupts fails with EINTR.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
        thread_ = std::thread([this, target] {
            while (!stop_.load()) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    ~SignalStorm() {
        stop_.store(true);
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Signals, InterruptedConnectWriteAndReadLoseNothing) {
    const std::string pipe = vela_test::UniquePipeName("eintr");
    // Replies come late and large, so that the client sits in recv() and reads each reply in
    // several pieces; every second request is large, so that its write blocks too.
    vela_test::TestServer server(
        pipe, [](const std::string& method, const std::string& data, std::string& reply) {
            if (method == "DeRegisterClient") {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            reply = data + std::string(300 * 1024, '.') + data;
            return true;
        });
    signalsSeen = 0;
    SignalStorm storm(pthread_self());
    for (int round = 0; round < 3; ++round) {
        Proxy proxy(pipe);
        const std::string registration = "{\"round\": " + std::to_string(round) + "}";
        const VelaString registered = proxy.RegisterClient(registration.c_str());
        ASSERT_EQ(registration + std::string(300 * 1024, '.') + registration,
                  std::string(registered.c_str(), registered.length()));
        for (int n = 0; n < 60; ++n) {
            std::string data = std::to_string(round * 1000 + n);
            if (n % 2 == 1) {
                data += std::string(1 << 20, 'd');
            }
            const VelaString reply = proxy.Execute(VelaString(data.data(), data.size()));
            ASSERT_EQ(data.size() * 2 + 300 * 1024, reply.length()) << n;
            ASSERT_TRUE(std::string(reply.c_str(), reply.length()) ==
                        data + std::string(300 * 1024, '.') + data)
                << n;
        }
        proxy.DeRegisterClient("{}");
    }
    EXPECT_GT(signalsSeen.load(), 100);
}

TEST(Signals, GonePeerNeverRaisesSigpipe) {
    // The default action of SIGPIPE ends the process: the test only survives if the library
    // never lets the signal be raised.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    struct sigaction previous {};
    sigaction(SIGPIPE, &action, &previous);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);

    const std::string pipe = vela_test::UniquePipeName("sigpipe");
    PipeServer server{VelaString(pipe.c_str())};
    void* client = Utils::OpenPipe(VelaString(pipe.c_str()));
    ASSERT_NE(nullptr, client);
    Utils::ClosePipe(server.Accept());
    const std::string big(4 << 20, 'b');
    // The first send may still land in the socket buffer; none of them may raise the signal.
    for (int i = 0; i < 3; ++i) {
        Utils::SendMessageW(client, VelaString(big.data(), big.size()));
    }
    EXPECT_FALSE(Utils::SendMessageW(client, "after"));
    Utils::ClosePipe(client);

    // The same through a registered proxy whose server has gone.
    {
        const std::string gone = vela_test::UniquePipeName("gone");
        auto healthy = std::make_unique<vela_test::TestServer>(gone);
        Proxy proxy(gone);
        proxy.RegisterClient("{}");
        healthy.reset();
        EXPECT_THROW(proxy.Execute(VelaString(big.data(), big.size())), std::runtime_error);
        EXPECT_THROW(proxy.Execute("again"), std::runtime_error);
        proxy.DeRegisterClient("{}");
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
