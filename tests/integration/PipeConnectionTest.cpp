// The request channel over real pipes: a proxy against an in-process server and against
// misbehaving server processes.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A read that gave up at its deadline leaves the handle broken: the reply that comes after it is
// never read as the answer to the next request.
TEST(PipeConnection, AReplyAfterTheDeadlineIsNeverReadAsTheNextOne) {
    const std::string pipe = vela_test::UniquePipeName("late");
    PipeServer server{VelaString(pipe.c_str())};
    void* client = Utils::OpenPipe(VelaString(pipe.c_str()));
    ASSERT_NE(nullptr, client);
    void* served = server.Accept();
    ASSERT_NE(nullptr, served);

    Utils::SetDeadline(client, 50);
    EXPECT_TRUE(Utils::SendMessageW(client, "first"));
    EXPECT_THROW(Utils::ReadMessage(client), std::runtime_error);
    EXPECT_EQ("first", Text(Utils::ReadMessage(served)));
    EXPECT_TRUE(Utils::SendMessageW(served, "the reply to first"));

    Utils::SetDeadline(client, 0);
    EXPECT_FALSE(Utils::SendMessageW(client, "second"));
    EXPECT_THROW(Utils::ReadMessage(client), std::runtime_error);
    Utils::ClosePipe(client);
    Utils::ClosePipe(served);
}

TEST(PipeConnection, MessagesSentInPiecesArriveWhole) {
    using Part = Utils::MessagePart;
    const std::string pipe = vela_test::UniquePipeName("parts");
    PipeServer server{VelaString(pipe.c_str())};
    void* client = Utils::OpenPipe(VelaString(pipe.c_str()));
    ASSERT_NE(nullptr, client);
    void* served = server.Accept();
    ASSERT_NE(nullptr, served);

    const std::string large(300 * 1024, 'L');  // More than either backend reads at once.
    // More than a pipe keeps between messages: its buffer goes after the first and comes back.
    const std::string huge(3 * 1024 * 1024, 'H');
    std::vector<Part> many;  // More pieces than a frame gathers from the stack.
    std::string manyText;
    for (int i = 0; i < 40; ++i) {
        const char* piece = i % 3 == 0 ? "" : "ab";
        many.push_back({piece, std::strlen(piece)});
        manyText += piece;
    }
    struct Case {
        std::vector<Part> parts;
        std::string whole;
    } cases[] = {
        {{}, ""},
        {{{"", 0}}, ""},
        {{{"one", 3}}, "one"},
        {{{"{", 1}, {"", 0}, {"a\0b", 3}, {"}", 1}}, std::string("{a\0b}", 5)},
        {{{"<", 1}, {large.data(), large.size()}, {">", 1}}, "<" + large + ">"},
        {many, manyText},
        {{{huge.data(), huge.size()}, {"!", 1}}, huge + "!"},
    };
    for (const Case& c : cases) {
        // Each case twice, so that a buffer kept from the first serves the second; read on
        // another thread, since the pipe holds less than the large case.
        std::string got[2];
        std::thread reader([&] {
            try {
                for (std::string& text : got) {
                    text = Text(Utils::ReadMessage(served));
                }
            } catch (const std::exception& error) {
                got[0] = got[1] = error.what();
            }
        });
        EXPECT_TRUE(Utils::SendMessageParts(client, c.parts.data(), c.parts.size()));
        EXPECT_TRUE(Utils::SendMessageParts(client, c.parts.data(), c.parts.size()));
        reader.join();
        EXPECT_EQ(c.whole, got[0]) << c.whole.size();
        EXPECT_EQ(c.whole, got[1]) << c.whole.size();
    }
    Utils::ClosePipe(served);
    EXPECT_THROW(Utils::ReadMessage(client), std::runtime_error);
    const Part part{"x", 1};
    EXPECT_FALSE(Utils::SendMessageParts(client, &part, 1));  // Broken, as SendMessageW is.
    EXPECT_FALSE(Utils::SendMessageParts(nullptr, &part, 1));
    Utils::ClosePipe(client);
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
