// The request channel over real pipes: a proxy against an in-process server and against
// misbehaving server processes.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"
#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

using vela_test::Proxy;

using vela_test::Text;

TEST(PipeConnection, ConversationWithRepliesOfZeroOneAndEightMebibytes) {
    const std::string pipe = vela_test::UniquePipeName("conv");
    vela_test::TestServer server(
        pipe, [](const std::string& method, const std::string& data, std::string& reply) {
            if (method == "RegisterClient") {
                reply = "{\"client\": 1}";
                return true;
            }
            if (method != "Execute") {
                return false;
            }
            reply.assign(std::stoul(data), 'r');
            return true;
        });
    Proxy proxy(pipe);
    EXPECT_EQ("{\"client\": 1}", Text(proxy.RegisterClient("{}")));
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8} << 20}) {
        const VelaString reply = proxy.Execute(std::to_string(size).c_str());
        EXPECT_EQ(size, reply.length());
        EXPECT_EQ(std::string(size, 'r'), Text(reply));
    }
    proxy.DeRegisterClient("{\"bye\": 1}");
    EXPECT_TRUE(vela_test::WaitFor([&] { return server.Requests().size() == 5; }));
    const auto requests = server.Requests();
    EXPECT_EQ("RegisterClient {}", requests.front());
    EXPECT_EQ("DeRegisterClient {\"bye\": 1}", requests.back());
}

TEST(PipeConnection, ServerKilledMidReplyFailsPromptly) {
    const std::string pipe = vela_test::UniquePipeName("half");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "/vela_fault_server", pipe, "half-reply"});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));
    Proxy proxy(pipe);
    proxy.RegisterClient("{}");
    const auto start = std::chrono::steady_clock::now();
    try {
        proxy.Execute("x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Failed to communicate with the server.", error.what());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, vela_test::Scaled(std::chrono::seconds(5)));
    // The broken pipe stays "open" for the proxy; later sends fail instead of raising SIGPIPE.
    EXPECT_THROW(proxy.Execute("again"), std::runtime_error);
    proxy.DeRegisterClient("{}");
}

TEST(PipeConnection, ReplyOverTheCapFailsWithoutWaitingForIt) {
    const std::string pipe = vela_test::UniquePipeName("cap");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "/vela_fault_server", pipe, "oversize"});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));
    Proxy proxy(pipe);
    proxy.RegisterClient("{}");
    try {
        proxy.Execute("x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Failed to communicate with the server.", error.what());
    }
}

TEST(PipeConnection, RejectedNamesOpenNothing) {
    // Longer than either system allows for a pipe's path.
    const std::string tooLong(300, 'n');
    for (const char* name : {"", ".", "..", "a/b", "../escape", tooLong.c_str()}) {
        EXPECT_EQ(nullptr, Utils::OpenPipe(VelaString(name))) << name;
        EXPECT_THROW(PipeServer server{VelaString(name)}, std::runtime_error) << name;
    }
    EXPECT_EQ(nullptr, Utils::OpenPipe(VelaString("ab\0cd", 5)));
}

TEST(PipeConnection, MessagesOfLengthZeroAndClosedPeers) {
    const std::string pipe = vela_test::UniquePipeName("raw");
    PipeServer server{VelaString(pipe.c_str())};
    void* client = Utils::OpenPipe(VelaString(pipe.c_str()));
    ASSERT_NE(nullptr, client);
    void* served = server.Accept();
    ASSERT_NE(nullptr, served);

    EXPECT_TRUE(Utils::SendMessageW(client, VelaString()));
    EXPECT_TRUE(Utils::SendMessageW(client, "two"));
    EXPECT_EQ("", Text(Utils::ReadMessage(served)));
    EXPECT_EQ("two", Text(Utils::ReadMessage(served)));

    Utils::ClosePipe(served);
    EXPECT_THROW(Utils::ReadMessage(client), std::runtime_error);
    // The handle is now broken: sends fail and raise no SIGPIPE.
    EXPECT_FALSE(Utils::SendMessageW(client, "after"));
    Utils::ClosePipe(client);
    // Values that mean no pipe are ignored.
    Utils::ClosePipe(nullptr);
    EXPECT_FALSE(Utils::SendMessageW(nullptr, "x"));
}

}  // namespace

namespace {

// The one test that waits on real time: with no server, registration gives up after eleven
// attempts one second apart.
TEST(PipeConnectionSlow, NoServerMeansAboutElevenSecondsThenNotFound) {
    Proxy proxy(vela_test::UniquePipeName("nobody"));
    const auto start = std::chrono::steady_clock::now();
    try {
        proxy.RegisterClient("{}");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Running instance of the server not found.", error.what());
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(10900));
    EXPECT_LT(waited, vela_test::Scaled(std::chrono::seconds(20)));
}

}  // namespace
