// The named-pipe proxy against the fake platform: which errors reach the client and how, replies
// and data passed through, and a proxy whose connection could not be created.

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/RecordingMemoryManager.h"
#include "support/Text.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::IApplicationProxy;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::ProxyError;

// Drives BaseApplicationProxy through registration, requests and deregistration against a shared
// fake platform, and checks the errors, replies and sent text. A proxy starts uninitialized; a
// successful RegisterClient opens the pipe, Execute needs that open pipe, and DeRegisterClient
// returns the proxy to the uninitialized state. Tests script the fake's open, send and read hooks
// before the call they affect. This handle is a made-up non-null value that the tests compare but
// never dereference.
void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x5150});

using vela_test::Text;

// The default name is the one that shows up in the recorded "OpenPipe ServerPipe" calls.
class Proxy : public BaseApplicationProxy {
public:
    explicit Proxy(const char* pipeName = "ServerPipe") : BaseApplicationProxy(pipeName) {}
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { fake_.Reset(); }
    // After a reset the fake finds no server, so a test that wants RegisterClient to succeed calls
    // this first.
    void ServerUp() {
        fake_.onOpen = [](const std::string&) { return kHandle; };
    }
    fake::Platform& fake_ = fake::Get();
};

// Runs `call` and returns the exception's message, checking that it is a ProxyError whose
// what() is the text of its reason, and that reason is `reason` when given.
std::string ErrorOf(const std::function<void()>& call,
                    std::optional<ProxyError::Reason> reason = std::nullopt) {
    try {
        // If the call returns normally, control falls through to the "(no exception)" text, which
        // then fails the caller's comparison. The handlers for foreign exceptions record a failure
        // and still return a text.
        call();
    } catch (const ProxyError& error) {
        // Compares the characters, not the pointers.
        EXPECT_STREQ(ProxyError::TextOf(error.GetReason()), error.what());
        if (reason) {
            EXPECT_EQ(static_cast<int>(*reason), static_cast<int>(error.GetReason()));
        }
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a ProxyError: " << typeid(error).name();
        return error.what();
    } catch (...) {
        ADD_FAILURE() << "not a std::exception";
        return "(unknown)";
    }
    return "(no exception)";
}

// The table covers calls made in the wrong state as well as failures of the connection. A failed
// send and an exception from the read both reach the client as the same Communication error; the
// std::length_error itself must not get through.
TEST_F(ProxyTest, EachErrorReachesTheCallerAsAProxyErrorWithItsText) {
    struct Case {
        const char* name;
        // Also decides whether the server is up, so the unregistered cases run without one.
        bool registered;
        std::function<void()> script;  // Run after the registration, if any.
        std::function<void(Proxy&)> call;
        const char* message;
        ProxyError::Reason reason;
    } cases[] = {
        {"Execute on a new proxy", false, nullptr, [](Proxy& p) { p.Execute("x"); },
         "BaseProxy: Pipe is not initialized", ProxyError::Reason::NotInitialized},
        {"DeRegisterClient on a new proxy", false, nullptr,
         [](Proxy& p) { p.DeRegisterClient("x"); }, "BaseProxy: Pipe is not initialized",
         ProxyError::Reason::NotInitialized},
        {"RegisterClient with no server", false, nullptr, [](Proxy& p) { p.RegisterClient("r"); },
         "Running instance of the server not found.", ProxyError::Reason::ServerNotFound},
        {"RegisterClient twice", true, nullptr, [](Proxy& p) { p.RegisterClient("again"); },
         "BaseProxy: Pipe is already initialized", ProxyError::Reason::AlreadyInitialized},
        {"Execute whose send fails", true,
         [] { fake::Get().onSend = [](void*, const std::string&) { return false; }; },
         [](Proxy& p) { p.Execute("x"); }, "Failed to communicate with the server.",
         ProxyError::Reason::Communication},
        {"Execute whose read throws", true,
         [] { fake::Get().onRead = [](void*) -> VelaString { throw std::length_error("cut"); }; },
         [](Proxy& p) { p.Execute("x"); }, "Failed to communicate with the server.",
         ProxyError::Reason::Communication},
        {"Execute after DeRegisterClient", true, [] {},
         [](Proxy& p) {
             // This takes the proxy back to the uninitialized state, so the Execute after it fails
             // just as on a new proxy.
             p.DeRegisterClient("d");
             p.Execute("x");
         },
         "BaseProxy: Pipe is not initialized", ProxyError::Reason::NotInitialized},
        {"DeRegisterClient twice", true, nullptr,
         [](Proxy& p) {
             p.DeRegisterClient("d");
             p.DeRegisterClient("d");
         },
         "BaseProxy: Pipe is not initialized", ProxyError::Reason::NotInitialized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.Reset();
        if (c.registered) {
            ServerUp();
        }
        // Made after the reset and destroyed at the end of the iteration, so no connection is
        // carried into the next case.
        Proxy proxy;
        if (c.registered) {
            proxy.RegisterClient("r");
        }
        if (c.script) {
            // Runs after the registration, because a send or read hook set earlier would make
            // RegisterClient fail instead of the call under test.
            c.script();
        }
        // ErrorOf checks that what() agrees with the reason's text; comparing with the literal
        // here also fixes the wording.
        EXPECT_EQ(c.message, ErrorOf([&] { c.call(proxy); }, c.reason));
    }
}

TEST_F(ProxyTest, AFailedRegistrationTookElevenAttemptsAndTheSecondOneStaysUsable) {
    Proxy proxy;
    // The returned text is not needed here: the table above covers the error, and this test looks
    // at the attempts behind it.
    ErrorOf([&] { proxy.RegisterClient("r"); });
    EXPECT_EQ(11u, fake_.Calls("OpenPipe ServerPipe").size());
    // There are as many pauses as attempts, and nothing is sent because no pipe was ever opened.
    EXPECT_EQ(11u, fake_.pauses.size());
    EXPECT_TRUE(fake_.sent.empty());

    ServerUp();
    fake_.onRead = [](void*) { return VelaString("ok"); };
    // The same proxy succeeds now, so the failed registration must have left it uninitialized and
    // free to try again.
    EXPECT_EQ("ok", Text(proxy.RegisterClient("r")));
    EXPECT_EQ("BaseProxy: Pipe is already initialized",
              ErrorOf([&] { proxy.RegisterClient("r"); }));
    EXPECT_EQ("ok", Text(proxy.Execute("e")));  // The first registration is still usable.
}

TEST_F(ProxyTest, RepliesReachTheCallerUnchanged) {
    // The replies are empty, JSON text and three bytes with a NUL in the middle, which needs the
    // explicit length. RegisterClient and Execute must both hand back the full text without
    // parsing it.
    const VelaString replies[] = {VelaString(), VelaString("{\"client\": 7}"),
                                  VelaString("a\0b", 3)};
    for (const VelaString& reply : replies) {
        SCOPED_TRACE(Text(reply));
        fake_.Reset();
        ServerUp();
        fake_.onRead = [&](void*) { return reply; };
        Proxy proxy;
        EXPECT_EQ(Text(reply), Text(proxy.RegisterClient("r")));
        EXPECT_EQ(Text(reply), Text(proxy.Execute("e")));
    }
}

// The request side differs from the reply side: of the five bytes "ab\0cd" just "ab" is sent, by
// all three methods. The data also goes into the message without quotes or escaping, so the caller
// supplies it in its final form.
TEST_F(ProxyTest, DataIsCutAtItsFirstNul) {
    ServerUp();
    const VelaString data("ab\0cd", 5);
    Proxy proxy;
    proxy.RegisterClient(data);
    proxy.Execute(data);
    proxy.DeRegisterClient(data);
    const std::vector<std::string> expected = {
        R"({"method": "RegisterClient","data": ab})",
        R"({"method": "Execute","data": ab})",
        R"({"method": "DeRegisterClient","data": ab})",
    };
    EXPECT_EQ(expected, fake_.sent);
}

TEST_F(ProxyTest, DestroyingARegisteredProxyClosesWithoutDeRegistering) {
    ServerUp();
    {
        IApplicationProxy* proxy = new Proxy;
        proxy->RegisterClient("r");
        // Drops the RegisterClient message, so whatever is found in the list afterwards was sent
        // by the destructor.
        fake_.sent.clear();
        delete proxy;
    }
    EXPECT_TRUE(fake_.sent.empty());
    // Exactly one close is expected, and the assertion also guards the index on the next line.
    ASSERT_EQ(1u, fake_.closed.size());
    EXPECT_EQ(kHandle, fake_.closed[0]);
}

// A failed allocation during construction must not escape from the constructor. The proxy exists
// but has no connection, and its three methods report that as an uninitialized pipe.
TEST_F(ProxyTest, AConnectionThatCouldNotBeCreatedAnswersPipeIsNotInitialized) {
    // Allocation 1 is the connection object, allocation 2 the copy of the pipe name inside it.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE("failing allocation " + std::to_string(failAt));
        fake_.Reset();
        // With a server available, the refusals below can only come from the missing connection.
        ServerUp();
        // Declared before the proxy, so it sees the proxy's allocations and is destroyed after it.
        vela_test::RecordingMemoryManager manager(failAt);
        std::optional<Proxy> proxy;
        EXPECT_NO_THROW(proxy.emplace());
        ASSERT_TRUE(proxy.has_value());
        // The failed attempt is counted too, and equality shows that nothing more was requested
        // after it.
        EXPECT_EQ(failAt, manager.Allocations());
        EXPECT_TRUE(manager.Live().empty());  // A half-made connection was released.

        const std::string notInitialized = "BaseProxy: Pipe is not initialized";
        EXPECT_EQ(notInitialized, ErrorOf([&] { proxy->RegisterClient("r"); }));
        EXPECT_EQ(notInitialized, ErrorOf([&] { proxy->Execute("e"); }));
        EXPECT_EQ(notInitialized, ErrorOf([&] { proxy->DeRegisterClient("d"); }));
        // Destroys the proxy here, so the checks below cover its destructor as well.
        proxy.reset();
        // RegisterClient gave up before its first attempt to open the pipe, unlike the eleven
        // attempts made when just the server is absent.
        EXPECT_TRUE(fake_.Calls("OpenPipe").empty());
        EXPECT_TRUE(fake_.sent.empty());
        EXPECT_TRUE(fake_.closed.empty());  // No connection, nothing to close.
        EXPECT_TRUE(manager.Live().empty());
    }
}

}  // namespace
