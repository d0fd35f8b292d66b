// The request channel against a server that misbehaves in one scripted way per row
// (vela_fault_server): each row gives the client's result for the registration and for two
// Execute calls. Every row must end within a bounded time, leave the process alive, and leave a
// later registration against a healthy server working. The same for an event stream whose
// server is killed in the middle of an event.

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

using vela_test::Proxy;

const std::string kFailed = "Failed to communicate with the server.";
const std::string kNotOpen = "BaseProxy: Pipe is not initialized";
const std::string kRegistered = R"({"registered": true})";
constexpr std::uint64_t kCap = 64ull * 1024 * 1024;

// What a call gives the client: a reply, or a std::runtime_error with a message.
struct Outcome {
    bool error;
    std::string text;
};
Outcome Reply(std::string text) {
    return {false, std::move(text)};
}
Outcome Error(std::string message) {
    return {true, std::move(message)};
}

struct Row {
    std::string name;
    std::string script;
    Outcome registration;
    Outcome firstExecute;     // Execute("x")
    Outcome secondExecute;    // Execute("second")
    bool streamOnly = false;  // A fault of the byte stream's framing, which messages cannot have.
    unsigned timeoutMs = 0;   // The proxy's request deadline; 0 for none.
    bool fromEnvironment = false;  // The deadline comes from VELA_REQUEST_TIMEOUT_MS.
    int secondTimeoutMs = -1;      // When not -1, the deadline of the second Execute.
};

// `row` with a request deadline, set on the proxy or through the environment.
Row Timed(Row row, unsigned milliseconds, bool fromEnvironment = false) {
    row.timeoutMs = milliseconds;
    row.fromEnvironment = fromEnvironment;
    return row;
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name << " (" << row.script << ")";
}

std::string Frame(std::uint64_t length, std::uint64_t bytes, bool close = false) {
    return "frame/" + std::to_string(length) + "/" + std::to_string(bytes) +
           (close ? "/close" : "");
}

std::vector<Row> Rows() {
    std::vector<Row> rows = {
        // Faults in the registration's reply: the registration fails and leaves no pipe open.
        {"AcceptThenClose", "accept:close", Error(kFailed), Error(kNotOpen), Error(kNotOpen)},
        {"CloseBeforeRegisterReply", "register:close", Error(kFailed), Error(kNotOpen),
         Error(kNotOpen)},
        {"HalfRegisterReply", "register:half", Error(kFailed), Error(kNotOpen), Error(kNotOpen)},
        {"RegisterReplyOverCap", "register:" + Frame(kCap + 1, 0), Error(kFailed), Error(kNotOpen),
         Error(kNotOpen)},
        // Faults in an Execute reply.
        {"CloseBeforeReply", "execute:close", Reply(kRegistered), Error(kFailed), Error(kFailed)},
        {"HalfFrameThenClose", "execute:half", Reply(kRegistered), Error(kFailed), Error(kFailed)},
        {"LengthZero", "execute:" + Frame(0, 0), Reply(kRegistered), Reply(""), Reply("second")},
        {"LengthOne", "execute:" + Frame(1, 1), Reply(kRegistered), Reply("x"), Reply("second")},
        {"LengthAtCap", "execute:" + Frame(kCap, kCap), Reply(kRegistered),
         Reply(std::string(kCap, 'x')), Reply("second")},
        // The server never closes here: the client must not wait for bytes it will refuse.
        {"LengthCapPlusOne", "execute:" + Frame(kCap + 1, 0), Reply(kRegistered), Error(kFailed),
         Error(kFailed)},
        {"LengthAllOnes", "execute:" + Frame(0xFFFFFFFFu, 0), Reply(kRegistered), Error(kFailed),
         Error(kFailed)},
        {"GarbageAfterGoodExchange", "execute:garbage", Reply(kRegistered), Reply("x"),
         Error(kFailed), true},
        {"StallMidFrameThenClose", "execute:stall", Reply(kRegistered), Error(kFailed),
         Error(kFailed)},
        {"KilledMidReply", "execute:kill", Reply(kRegistered), Error(kFailed), Error(kFailed)},
    };
    // A server that is alive but silent: only the request deadline gets the client back, and a
    // reply that trickles in byte by byte is bounded as a whole, not byte by byte.
    const unsigned deadline =
        static_cast<unsigned>(vela_test::Scaled(std::chrono::milliseconds(300)).count());
    rows.push_back(Timed(
        {"SilentAfterAccept", "accept:silent", Error(kFailed), Error(kNotOpen), Error(kNotOpen)},
        deadline, true));
    rows.push_back(Timed(
        {"SilentRegistration", "register:silent", Error(kFailed), Error(kNotOpen), Error(kNotOpen)},
        deadline));
    rows.push_back(Timed(
        {"SilentExecute", "execute:silent", Reply(kRegistered), Error(kFailed), Error(kFailed)},
        deadline, true));
    rows.push_back(Timed({"DripsPastTheDeadline", "execute:drip/40/25", Reply(kRegistered),
                          Error(kFailed), Error(kFailed)},
                         deadline));
    rows.push_back(Timed({"DripsWithinTheDeadline", "execute:drip/4/10", Reply(kRegistered),
                          Reply("xxxx"), Reply("second")},
                         deadline * 10));
    rows.push_back(
        Timed({"StoppedServer", "execute:stop", Reply(kRegistered), Error(kFailed), Error(kFailed)},
              deadline));
    // A server that answers correctly but after the deadline: the late reply to "x", which
    // comes well within the second call's longer deadline, must never be taken for the reply
    // to "second".
    Row late = Timed({"LateReply", "execute:late/" + std::to_string(deadline * 3),
                      Reply(kRegistered), Error(kFailed), Error(kFailed)},
                     deadline);
    late.secondTimeoutMs = static_cast<int>(deadline * 10);
    rows.push_back(late);
    // A length that promises more than follows fails; one that promises less yields the bytes it
    // announced, and the few left over are a header cut short when the server then closes.
    for (int off = 1; off <= 3; ++off) {
        rows.push_back({"LengthOver" + std::to_string(off),
                        "execute:" + Frame(100 + off, 100, true), Reply(kRegistered),
                        Error(kFailed), Error(kFailed)});
        rows.push_back({"LengthUnder" + std::to_string(off),
                        "execute:" + Frame(100 - off, 100, true), Reply(kRegistered),
                        Reply(std::string(100 - off, 'x')), Error(kFailed)});
    }
    return rows;
}

template <class Call>
void Expect(const Outcome& expected, Call call, const char* what) {
    SCOPED_TRACE(what);
    try {
        const VelaString reply = call();
        EXPECT_FALSE(expected.error) << "no exception, expected \"" << expected.text << "\"";
        // Compare sizes first so that a 64 MiB mismatch does not print 64 MiB.
        ASSERT_EQ(expected.text.size(), reply.length());
        EXPECT_TRUE(expected.text == std::string(reply.c_str(), reply.length()));
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(expected.error) << "unexpected \"" << error.what() << "\"";
        EXPECT_EQ(expected.text, error.what());
    }
}

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, ClientGetsTheSpecifiedResultPromptly) {
    const Row& row = GetParam();
    if (row.streamOnly && !vela_test::PipesAreByteStreams()) {
        GTEST_SKIP() << "stray bytes between frames: a message-mode pipe has no such thing";
    }
    const std::string pipe = vela_test::UniquePipeName("fault");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "/vela_fault_server", pipe, row.script});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));

    const auto start = std::chrono::steady_clock::now();
    {
        // The variable is read when the proxy is made, and only then.
        if (row.fromEnvironment) {
            vela_test::SetEnvironment("VELA_REQUEST_TIMEOUT_MS", std::to_string(row.timeoutMs));
        }
        Proxy proxy(pipe);
        vela_test::SetEnvironment("VELA_REQUEST_TIMEOUT_MS", "");
        if (!row.fromEnvironment && row.timeoutMs != 0) {
            proxy.SetRequestTimeout(row.timeoutMs);
        }
        Expect(
            row.registration, [&] { return proxy.RegisterClient("{}"); }, "RegisterClient");
        Expect(
            row.firstExecute, [&] { return proxy.Execute("x"); }, "first Execute");
        if (row.secondTimeoutMs != -1) {
            proxy.SetRequestTimeout(static_cast<unsigned>(row.secondTimeoutMs));
        }
        Expect(
            row.secondExecute, [&] { return proxy.Execute("second"); }, "second Execute");
        if (row.registration.error) {
            EXPECT_THROW(proxy.DeRegisterClient("{}"), std::runtime_error);
        } else {
            EXPECT_NO_THROW(proxy.DeRegisterClient("{}"));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, vela_test::Scaled(std::chrono::seconds(5)));

    // Nothing of the fault stays behind: a new proxy registers with a healthy server.
    const std::string healthy = vela_test::UniquePipeName("healthy");
    vela_test::TestServer good(healthy);
    Proxy proxy(healthy);
    EXPECT_EQ("{\"client\": 1}", std::string(proxy.RegisterClient("{}").c_str()));
    EXPECT_EQ("ok", std::string(proxy.Execute("ok").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

namespace {

using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;

using vela_test::EventProxy;

// Keeps the data of every "tick" event.
class Ticks : public IEventHandler {
public:
    VelaString GetHandledEventType() override { return "tick"; }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.emplace_back(data.c_str(), data.length());
    }
    std::vector<std::string> Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> data_;
};

TEST(FaultEvents, ServerKilledDuringAnEventStream) {
    const std::string pipe = vela_test::UniquePipeName("die");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "/vela_fault_server", pipe, "register:events"});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));
    Ticks ticks;
    auto proxy = std::make_unique<EventProxy>(pipe);
    proxy->RegisterEventHandler(&ticks);
    EXPECT_EQ(kRegistered, std::string(proxy->RegisterClient("{}").c_str()));
    // The server pushes 50 events, then half of one, and is killed.
    EXPECT_EQ(-1, server.Wait());
    std::vector<std::string> expected;
    for (int n = 1; n <= 50; ++n) {
        expected.push_back(std::to_string(n));
    }
    EXPECT_TRUE(vela_test::WaitFor([&] { return ticks.Data().size() >= 50; }));
    EXPECT_EQ(expected, ticks.Data());  // Every whole event, in order, and nothing of the cut one.
    EXPECT_THROW(proxy->Execute("x"), std::runtime_error);

    // The listener is now looking for the server again; destruction still ends it at once.
    const auto start = std::chrono::steady_clock::now();
    proxy.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, vela_test::Scaled(std::chrono::seconds(2)));
    EXPECT_EQ(expected, ticks.Data());

    const std::string healthy = vela_test::UniquePipeName("healthy");
    vela_test::TestServer requests(healthy);
    vela_test::TestEventServer events(healthy + "Event");
    Ticks later;
    EventProxy fresh(healthy);
    fresh.RegisterEventHandler(&later);
    EXPECT_FALSE(fresh.RegisterClient("{}").empty());
    ASSERT_TRUE(events.WaitForListeners(1));
    events.Push("tick", "after");
    EXPECT_TRUE(vela_test::WaitFor([&] { return later.Data().size() == 1; }));
}

}  // namespace

namespace {

// Callers that misuse a proxy from several threads.

TEST(FaultCallers, OverlappingExecutesEachGetTheirOwnReply) {
    const std::string pipe = vela_test::UniquePipeName("overlap");
    vela_test::TestServer server(pipe);
    Proxy proxy(pipe);
    ASSERT_FALSE(proxy.RegisterClient("{}").empty());
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kCalls; ++n) {
                const std::string data = std::to_string(t) + "/" + std::to_string(n);
                try {
                    if (std::string(proxy.Execute(data.c_str()).c_str()) != data) {
                        ++wrong;
                    }
                } catch (const std::runtime_error&) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(std::string("last"), std::string(proxy.Execute("last").c_str()));
}

TEST(FaultCallers, DestroyingAProxyWakesACallInProgress) {
    const std::string pipe = vela_test::UniquePipeName("destroy");
    vela_test::HeldServer server(pipe);
    int held = 0;
    for (bool withListener : {false, true}) {
        SCOPED_TRACE(withListener ? "event proxy" : "proxy");
        std::unique_ptr<BaseApplicationProxy> plain;
        std::unique_ptr<EventProxy> listening;
        std::function<VelaString()> call;
        if (withListener) {
            listening = std::make_unique<EventProxy>(pipe);
            ASSERT_EQ(kRegistered, std::string(listening->RegisterClient("{}").c_str()));
            call = [&] { return listening->Execute("hold"); };
        } else {
            plain = std::make_unique<Proxy>(pipe);
            ASSERT_EQ(kRegistered, std::string(plain->RegisterClient("{}").c_str()));
            call = [&] { return plain->Execute("hold"); };
        }
        std::string outcome;
        std::thread caller([&] {
            try {
                call();
                outcome = "no exception";
            } catch (const std::runtime_error& error) {
                outcome = error.what();
            }
        });
        ASSERT_TRUE(server.WaitForHeldRequests(++held));
        // The destructor must not free what the blocked call still uses (ASan sees it if so).
        plain.reset();
        listening.reset();
        caller.join();
        EXPECT_EQ(kFailed, outcome);
    }
}

}  // namespace
