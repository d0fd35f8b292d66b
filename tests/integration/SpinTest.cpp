// A request that polls for its reply before it blocks: a cancel, a token, a deadline and a
// destroy end it in the spin exactly as they end it in the blocking read, and the spin backs off
// while replies keep coming later than it, over real pipes.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/PipeHandle.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Clock = std::chrono::steady_clock;

enum class Stop { Cancel, Token, Deadline, Destroy };

struct StopCase {
    Stop stop;
    const char* name;
    vela_status expected;
};

// Ends an Execute that the server never answers by `stop` once the server holds it, on a proxy
// that spins for `spin` microseconds; returns the call's status and sets `elapsed` to the time
// from the call's start to its end.
vela_status HeldCallStoppedBy(Stop stop, unsigned spin, Clock::duration& elapsed) {
    const std::string pipe = vela_test::UniquePipeName("spinstop");
    vela_test::HeldServer server(pipe);
    vela_proxy* proxy = nullptr;
    EXPECT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 0, &proxy));
    char* reply = nullptr;
    EXPECT_EQ(VELA_OK, vela_proxy_register(proxy, "{}", &reply));
    vela_string_free(reply);
    EXPECT_EQ(VELA_OK, vela_proxy_set_spin(proxy, spin));
    if (stop == Stop::Deadline) {
        EXPECT_EQ(VELA_OK, vela_proxy_set_request_timeout(proxy, 200));
    }
    vela_cancel* token = nullptr;
    EXPECT_EQ(VELA_OK, vela_cancel_create(&token));
    vela_call_options options = VELA_CALL_OPTIONS_INIT;
    options.cancel = token;

    struct Outcome {
        std::atomic<vela_status> status{-1};
        Clock::time_point end;
    } outcome;
    const Clock::time_point start = Clock::now();
    std::thread caller;
    if (stop == Stop::Destroy) {
        // Destroy may not overlap a blocking call of the proxy's, but it ends a queued one.
        EXPECT_EQ(VELA_OK, vela_proxy_execute_async(
                               proxy, "hold", nullptr,
                               [](void* user, vela_status status, const char*, size_t) {
                                   auto* seen = static_cast<Outcome*>(user);
                                   seen->end = Clock::now();
                                   seen->status.store(status);
                               },
                               &outcome));
    } else {
        caller = std::thread([&] {
            char* text = nullptr;
            const vela_status status = vela_proxy_execute_ex(proxy, "hold", &options, &text);
            vela_string_free(text);
            outcome.end = Clock::now();
            outcome.status.store(status);
        });
    }
    EXPECT_TRUE(server.WaitForHeldRequests(1));
    switch (stop) {
        case Stop::Cancel:
            EXPECT_EQ(VELA_OK, vela_proxy_cancel(proxy));
            break;
        case Stop::Token:
            EXPECT_EQ(VELA_OK, vela_cancel_trigger(token));
            break;
        case Stop::Deadline:
            break;
        case Stop::Destroy:
            EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
            proxy = nullptr;
            break;
    }
    if (caller.joinable()) {
        caller.join();
    }
    elapsed = outcome.end - start;
    const vela_status status = outcome.status.load();
    if (proxy != nullptr) {
        // Broken, as after a failure in the blocking read: the next request fails at once.
        EXPECT_EQ(VELA_ERROR_COMMUNICATION, vela_proxy_execute(proxy, "{}", &reply));
        EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
    }
    vela_cancel_destroy(token);
    return status;
}

TEST(Spin, ACancelATokenADeadlineAndDestroyEndASpinAsTheyEndABlockingRead) {
    const StopCase cases[] = {
        {Stop::Cancel, "cancel", VELA_ERROR_CANCELLED},
        {Stop::Token, "token", VELA_ERROR_CANCELLED},
        {Stop::Deadline, "deadline", VELA_ERROR_TIMEOUT},
        {Stop::Destroy, "destroy", VELA_ERROR_CANCELLED},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::duration elapsed{};
        EXPECT_EQ(c.expected, HeldCallStoppedBy(c.stop, 0, elapsed));
        // The longest spin there is: a call that ended before it, ended in it.
        EXPECT_EQ(c.expected, HeldCallStoppedBy(c.stop, VELA_MAX_SPIN_US, elapsed));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                  VELA_MAX_SPIN_US / 1000);
    }
}

// The spin backs off against a server that answers after 5 ms, over a real pipe: a 500 µs spin
// ends empty-handed, and reads then block at once, spinning again only now and then (the rules
// themselves: SpinPolicyTest). A spin meets a late reply only where its thread was held off the
// processor for nearly all of the server's delay, as a loaded machine does now and then: hence a
// delay of ten times the spin, and a bound with room for one such. Once the server answers at
// once, the retries go on; on a machine that busy a fast reply may miss a spin too, so only the
// retries are asked for.
TEST(Spin, BacksOffWhileRepliesComeLaterThanTheSpin) {
    const std::string pipe = vela_test::UniquePipeName("spinlearn");
    PipeServer server(pipe.c_str());
    std::atomic<bool> slow{true};
    std::thread serving([&] {
        void* handle = server.Accept();
        try {
            for (;;) {
                const VelaString message = Utils::ReadMessage(handle);
                if (slow.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (!Utils::SendMessageW(handle, message)) {
                    break;
                }
            }
        } catch (const std::exception&) {
            // The client closed its end.
        }
        Utils::ClosePipe(handle);
    });
    void* client = Utils::OpenPipe(pipe.c_str());
    ASSERT_FALSE(Utils::IsNoPipe(client));
    Utils::SetSpin(client, 500);
    const Corvane::Wexel::Vela::Pipes::SpinPolicy& spin =
        Corvane::Wexel::Vela::Pipes::HandleOf(client)->spin;
    const auto exchanges = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(Utils::SendMessageW(client, "ping"));
            ASSERT_STREQ("ping", Utils::ReadMessage(client).c_str());
        }
    };

    exchanges(60);
    // Reads 1, 3, 6, 11, 20 and 37 of the 60 spin; without the back-off all 60 would.
    EXPECT_GE(spin.Spins(), 4u);
    EXPECT_LE(spin.Spins(), 12u);

    slow.store(false);
    const std::uint64_t before = spin.Spins();
    constexpr int kFast = 2000;
    exchanges(kFast);
    EXPECT_GE(spin.Spins() - before, static_cast<std::uint64_t>(kFast / (spin.kLongestRest + 1)));
    Utils::ClosePipe(client);
    serving.join();
}

}  // namespace
