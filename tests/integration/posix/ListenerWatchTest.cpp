// A listener whose server is away sleeps on a watch of the pipe directory, and the watch wakes
// it when the event pipe appears: also when the directory itself was missing when the listener
// began to wait, and when it is removed and made again while the listener waits.

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/TestEnvironment.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Client::Pipes::IEventClient;
using Corvane::Wexel::Vela::Core::VelaString;
using Clock = std::chrono::steady_clock;

class Counter : public IEventClient {
public:
    void OnEventReceived(const VelaString&, const VelaString&) override { ++events; }
    std::atomic<int> events{0};
};

// Longer than the listener's quick attempts after it finds the server away (about a second), so
// that only the watch can wake it in time.
constexpr auto kPastTheQuickAttempts = std::chrono::milliseconds(1300);
// Well inside the 10 s between the attempts of a listener that nothing wakes.
constexpr auto kWokenWithin = std::chrono::seconds(4);

// Starts an event server and waits, unscaled, until the listener has connected and received an
// event; how long that took, or a failure.
testing::AssertionResult ServerReturns(const std::string& name,
                                       std::unique_ptr<vela_test::TestEventServer>& server,
                                       Counter& counter) {
    const int before = counter.events.load();
    const auto start = Clock::now();
    server = std::make_unique<vela_test::TestEventServer>(name);
    while (counter.events.load() == before) {
        if (Clock::now() - start > kWokenWithin) {
            return testing::AssertionFailure() << "the listener did not come back within 4 s";
        }
        server->Push("e", "1");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("connected %.1f ms after the server's return\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return testing::AssertionSuccess();
}

TEST(ListenerWatch, TheEventPipesAppearanceWakesASleepingListener) {
    char pattern[] = "/tmp/vela-watch-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string root = pattern;
    const std::string previous = std::getenv("VELA_PIPE_DIR");
    // Missing at first: the listener watches the folder above until it is made.
    setenv("VELA_PIPE_DIR", (root + "/pipes").c_str(), 1);
    {
        const std::string name = vela_test::UniquePipeName("watch");
        Counter counter;
        EventListener listener(VelaString(name.c_str()), &counter);
        listener.Start();
        std::this_thread::sleep_for(kPastTheQuickAttempts);
        std::unique_ptr<vela_test::TestEventServer> server;
        EXPECT_TRUE(ServerReturns(name, server, counter)) << "with its directory made anew";

        // Away again, its directory removed; back with both.
        server.reset();
        std::filesystem::remove_all(root + "/pipes");
        std::this_thread::sleep_for(kPastTheQuickAttempts);
        EXPECT_TRUE(ServerReturns(name, server, counter)) << "with its directory made again";

        // Away, its socket gone but the directory kept.
        server.reset();
        std::this_thread::sleep_for(kPastTheQuickAttempts);
        EXPECT_TRUE(ServerReturns(name, server, counter)) << "in the same directory";
        listener.Cancel();
        listener.Join();
    }
    setenv("VELA_PIPE_DIR", previous.c_str(), 1);
    std::filesystem::remove_all(root);
}

}  // namespace
