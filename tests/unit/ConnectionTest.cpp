// The request-pipe connection against the fake platform: envelopes, the state table, the
// registration loop and what each failure leaves behind.

#include <gtest/gtest.h>

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/MemoryManager.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "support/RecordingMemoryManager.h"
#include "support/Text.h"
#include "support/fake/BlockingRead.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyImpl;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::ProxyError;
using Reason = ProxyError::Reason;

// The reason of the ProxyError that `call` throws; fails the test when it throws none.
template <class Call>
Reason ReasonOf(Call call) {
    // An exception of another type passes through. On a worker thread that would end the process,
    // since nothing there catches it.
    try {
        call();
    } catch (const ProxyError& error) {
        return error.GetReason();
    }
    ADD_FAILURE() << "no ProxyError";
    // The function has to return something; the failure is already recorded, whatever the caller
    // compares this with.
    return Reason::Communication;
}

// The second value besides null that stands for no pipe. A new connection holds it until its first
// attempt to open.
void* const kAllOnes = Corvane::Wexel::Vela::Communication::Pipes::Utils::NoPipe();
// A made-up address, used for comparison and not read through.
void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x1234});

// Sets VELA_REQUEST_TIMEOUT_MS for one scope; putenv keeps the text, so it lives here.
class TimeoutEnvironment {
public:
    explicit TimeoutEnvironment(const std::string& value) {
        Put("VELA_REQUEST_TIMEOUT_MS=" + value);
    }
    // Sets an empty value instead of removing the variable. An empty value gives no deadline, so
    // later tests are not affected.
    ~TimeoutEnvironment() { Put("VELA_REQUEST_TIMEOUT_MS="); }

private:
    static void Put(const std::string& assignment) {
        // The environment points at this buffer, so it must outlive the object, and writing to it
        // changes the variable at once. The name and the equals sign take 24 characters, which
        // leaves 39 for the value; snprintf cuts off more.
        static char text[64];
        std::snprintf(text, sizeof text, "%s", assignment.c_str());
        putenv(text);
    }
};

// The milliseconds of each SetDeadline call, in order (handles print differently per system).
std::vector<std::string> Deadlines() {
    std::vector<std::string> milliseconds;
    for (const std::string& call : fake::Get().Calls("SetDeadline")) {
        // The milliseconds are the last word of the record, so the cut is made at its last blank.
        milliseconds.push_back(call.substr(call.rfind(' ') + 1));
    }
    return milliseconds;
}

using vela_test::Text;

// The fake is one object for the whole process, while connections are local to a test. Loops over
// cases reset the fake again at the start of a row, before they make the connection.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Get().Reset(); }
    fake::Platform& fake_ = fake::Get();

    // Lets the first attempt to open succeed. A Reset drops this script, so loops call it again
    // afterwards.
    void ServerUp() {
        fake_.onOpen = [](const std::string&) { return kHandle; };
    }

    // Expects `call` to throw std::runtime_error with exactly `message`.
    template <class Call>
    void ExpectError(Call call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected \"" << message << "\"";
        } catch (const std::runtime_error& error) {
            // ProxyError is caught here as well, so one failure can be checked by its text with
            // this helper and by its reason with ReasonOf.
            EXPECT_EQ(message, error.what());
        }
    }
};

// The data is put between fixed text as it is, neither escaped nor checked: empty data gives an
// envelope that is not valid JSON. The row of 70000 characters is longer than a 16-bit length
// could hold.
TEST_F(ConnectionTest, EnvelopesAreExactBytes) {
    BaseApplicationProxyImpl connection("P");
    struct Case {
        const char* method;
        std::string data;
        std::string expected;
    } cases[] = {
        {"Execute", R"({"a":1})", R"({"method": "Execute","data": {"a":1}})"},
        {"Execute", R"("q\"x\\y")", R"({"method": "Execute","data": "q\"x\\y"})"},
        {"Execute", "", R"({"method": "Execute","data": })"},
        {"DeRegisterClient", "", R"({"method": "DeRegisterClient","data": })"},
        {"RegisterClient", "{\n\t}", "{\"method\": \"RegisterClient\",\"data\": {\n\t}}"},
        {"Execute", std::string(70000, 'x'),
         "{\"method\": \"Execute\",\"data\": " + std::string(70000, 'x') + "}"},
    };
    for (const Case& c : cases) {
        const VelaString data(c.data.c_str(), c.data.size());
        const std::string built = Text(connection.BuildMessage(c.method, data));
        EXPECT_EQ(c.expected, built) << c.method << " " << c.data;
        // 23 is the fixed text: 12 characters before the method, 10 between method and data, and
        // the closing brace.
        EXPECT_EQ(std::strlen(c.method) + c.data.size() + 23, built.size());
    }
    // 7 for the method, 7 for the data and 23 fixed; the line below is 16, 0 and 23.
    EXPECT_EQ(37u, connection.BuildMessage("Execute", R"({"a":1})").length());
    EXPECT_EQ(39u, connection.BuildMessage("DeRegisterClient", "").length());
}

TEST_F(ConnectionTest, DataEndsAtItsFirstNul) {
    BaseApplicationProxyImpl connection("P");
    // The explicit size makes a string of seven characters with the NUL in the middle.
    const VelaString data("abc\0def", 7);
    // Read back as text, the built message stops at the NUL and so shows no closing brace. What
    // Execute sends has the brace directly after abc.
    EXPECT_EQ(R"({"method": "Execute","data": abc)",
              Text(connection.BuildMessage("Execute", data)));

    ServerUp();
    connection.RegisterClient("r");
    // A C string ends at the NUL by itself; the loop below passes the string that still holds all
    // seven characters.
    connection.Execute(data.c_str());
    EXPECT_EQ(R"({"method": "Execute","data": abc})", fake_.sent.back());
    // The string itself, twice: the second call uses the end that the first one found.
    for (int i = 0; i < 2; ++i) {
        connection.Execute(data);
        EXPECT_EQ(R"({"method": "Execute","data": abc})", fake_.sent.back());
    }
}

TEST_F(ConnectionTest, ARequestTakesNoMemoryOfItsOwn) {
    ServerUp();
    const VelaString reply("{\"ok\":1}");
    // The lambda holds its own copy, made before the recorder exists.
    fake_.onRead = [reply](void*) { return reply; };
    BaseApplicationProxyImpl connection("P");
    connection.RegisterClient("r");
    const std::string text = "\"" + std::string(100000, 'x') + "\"";
    const VelaString data(text.c_str(), text.size());
    // A named string made in advance. Passing a literal would build one during the recorded part.
    const VelaString goodbye("{}");
    // Counting starts here, after the registration and with every argument ready.
    vela_test::RecordingMemoryManager manager;
    // The reply is the server's string: nothing else is allocated for the exchange.
    EXPECT_EQ("{\"ok\":1}", Text(connection.Execute(data)));
    EXPECT_EQ("{\"method\": \"Execute\",\"data\": " + text + "}", fake_.sent.back());
    connection.DeRegisterClient(goodbye);
    EXPECT_EQ(R"({"method": "DeRegisterClient","data": {}})", fake_.sent.back());
    // The comparisons above build std::string objects, but those do not go through the memory
    // manager and are not counted.
    EXPECT_EQ(0, manager.Allocations());
}

TEST_F(ConnectionTest, NewConnectionRefusesExecuteAndDeRegister) {
    BaseApplicationProxyImpl connection("P");
    ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");
    ExpectError([&] { connection.DeRegisterClient("x"); }, "BaseProxy: Pipe is not initialized");
    // Both calls are refused on the connection's state alone, before the platform is touched.
    EXPECT_TRUE(fake_.sent.empty());
    EXPECT_TRUE(fake_.Calls("OpenPipe").empty());
}

TEST_F(ConnectionTest, NoServerMeansElevenAttemptsAndElevenPauses) {
    struct Case {
        const char* name;
        std::function<void*(const std::string&)> open;
        // What the handle holds after the last attempt, as seen by the destructor's close.
        void* leftBehind;
    } cases[] = {
        {"null", [](const std::string&) -> void* { return nullptr; }, nullptr},
        {"all ones", [](const std::string&) { return kAllOnes; }, kAllOnes},
        {"throws", [](const std::string&) -> void* { throw std::runtime_error("boom"); }, nullptr},
        {"throws non-standard", [](const std::string&) -> void* { throw 42; }, nullptr},
    };
    for (const Case& c : cases) {
        fake_.Reset();
        fake_.onOpen = c.open;
        {
            BaseApplicationProxyImpl connection("ServerPipe");
            ExpectError([&] { connection.RegisterClient("{}"); },
                        "Running instance of the server not found.");
            EXPECT_EQ(11u, fake_.Calls("OpenPipe ServerPipe").size()) << c.name;
            // A pause follows every failed attempt, the last one included. The fake merely records
            // them, so the eleven seconds do not pass.
            EXPECT_EQ(std::vector<unsigned>(11, 1000), fake_.pauses) << c.name;
            EXPECT_TRUE(fake_.sent.empty()) << c.name;
            // Still closed: Execute refuses.
            ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");
        }
        // The destructor closes whatever the last attempt left in the handle.
        ASSERT_EQ(1u, fake_.closed.size()) << c.name;
        // A new connection starts with all ones, so the null in the throwing rows shows that an
        // attempt that throws leaves null behind.
        EXPECT_EQ(c.leftBehind, fake_.closed[0]) << c.name;
    }
}

TEST_F(ConnectionTest, ServerAppearingBeforeTheFourthAttempt) {
    int attempts = 0;
    // The first three attempts give null and the fourth a handle.
    fake_.onOpen = [&](const std::string&) { return ++attempts == 4 ? kHandle : nullptr; };
    fake_.onRead = [](void*) { return VelaString("{\"id\":1}"); };
    BaseApplicationProxyImpl connection("P");
    EXPECT_EQ("{\"id\":1}", Text(connection.RegisterClient("hello")));
    EXPECT_EQ(4, attempts);
    // One pause after each failed attempt and none after the successful one.
    EXPECT_EQ(3u, fake_.pauses.size());
    ASSERT_EQ(1u, fake_.sent.size());
    EXPECT_EQ(R"({"method": "RegisterClient","data": hello})", fake_.sent[0]);
    EXPECT_EQ(1u, fake_.Calls("ReadMessage").size());
}

TEST_F(ConnectionTest, FullConversationFollowsTheStateTable) {
    ServerUp();
    int reads = 0;
    // Numbered replies show which read an answer came from, and whether a read happened in
    // between.
    fake_.onRead = [&](void*) { return VelaString(("reply" + std::to_string(++reads)).c_str()); };
    BaseApplicationProxyImpl connection("P");

    EXPECT_EQ("reply1", Text(connection.RegisterClient("r")));
    ExpectError([&] { connection.RegisterClient("again"); },
                "BaseProxy: Pipe is already initialized");
    // The refused registration did not open a second pipe.
    EXPECT_EQ(1u, fake_.Calls("OpenPipe").size());
    EXPECT_EQ("reply2", Text(connection.Execute("e")));  // The pipe stayed usable.

    connection.DeRegisterClient("d");
    EXPECT_EQ(R"({"method": "DeRegisterClient","data": d})", fake_.sent.back());
    EXPECT_EQ(2, reads);  // Nothing is read after a deregistration.
    ASSERT_EQ(1u, fake_.closed.size());
    EXPECT_EQ(kHandle, fake_.closed[0]);
    ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");

    // Registering again opens the pipe again.
    EXPECT_EQ("reply3", Text(connection.RegisterClient("r")));
    EXPECT_EQ(2u, fake_.Calls("OpenPipe").size());
}

// A registration counts once its reply has been read. In the first row the read would succeed, so
// the failure comes from the send; the last row throws something that is no std::exception, and
// the outcome is the same.
TEST_F(ConnectionTest, UnansweredRegistrationClosesThePipeAndCanBeRetried) {
    struct Case {
        const char* name;
        std::function<bool(void*, const std::string&)> send;
        std::function<VelaString(void*)> read;
    } cases[] = {
        {"send fails", [](void*, const std::string&) { return false; },
         [](void*) { return VelaString("x"); }},
        {"read throws", [](void*, const std::string&) { return true; },
         [](void*) -> VelaString { throw std::runtime_error("closed"); }},
        {"read throws non-standard", [](void*, const std::string&) { return true; },
         [](void*) -> VelaString { throw 1; }},
    };
    for (const Case& c : cases) {
        fake_.Reset();
        ServerUp();
        fake_.onSend = c.send;
        fake_.onRead = c.read;
        BaseApplicationProxyImpl connection("P");
        ExpectError([&] { connection.RegisterClient("r"); },
                    "Failed to communicate with the server.");
        // The connection is still alive here, so the close was made by the failed registration and
        // not by the destructor.
        ASSERT_EQ(1u, fake_.closed.size()) << c.name;
        EXPECT_EQ(kHandle, fake_.closed[0]) << c.name;
        ExpectError([&] { connection.Execute("e"); }, "BaseProxy: Pipe is not initialized");

        // The handle was forgotten: a retry opens the pipe again and succeeds.
        fake_.onSend = [](void*, const std::string&) { return true; };
        fake_.onRead = [](void*) { return VelaString("again"); };
        EXPECT_EQ("again", Text(connection.RegisterClient("r"))) << c.name;
        // The failed attempt's open and the retry's: no pause or extra attempt in either.
        EXPECT_EQ(2u, fake_.Calls("OpenPipe").size()) << c.name;
    }
}

TEST_F(ConnectionTest, RequestTimeoutSetsADeadlineOnEachExchange) {
    ServerUp();
    fake_.onRead = [](void*) { return VelaString("r"); };
    BaseApplicationProxyImpl connection("P");
    connection.RegisterClient("r");
    connection.Execute("untimed");
    // With no timeout ever set, the deadline of the pipe is not touched at all.
    EXPECT_TRUE(fake_.Calls("SetDeadline").empty());  // Unset: nothing changes.

    connection.SetRequestTimeout(250);
    connection.Execute("timed");
    connection.SetRequestTimeout(0);
    connection.Execute("untimed again");
    connection.Execute("still untimed");
    // The timed call sets 250, the next one sets 0 once to lift it, and the last finds nothing to
    // change.
    EXPECT_EQ((std::vector<std::string>{"250", "0"}), Deadlines());
}

// A value with anything but digits in it is ignored as a whole: "12ms" does not count as 12, and
// "-5" gives no deadline.
TEST_F(ConnectionTest, RequestTimeoutComesFromTheEnvironment) {
    struct Case {
        const char* value;
        const char* deadline;  // Null: no deadline is set.
    } cases[] = {
        {"1500", "1500"}, {"0", nullptr}, {"", nullptr}, {"12ms", nullptr}, {"-5", nullptr}};
    for (const Case& c : cases) {
        fake_.Reset();
        ServerUp();
        // Made before the connection, so the variable is in place whenever the connection looks at
        // it.
        const TimeoutEnvironment timeout(c.value);
        BaseApplicationProxyImpl connection("P");
        connection.RegisterClient("r");
        connection.Execute("e");
        const std::vector<std::string> calls = Deadlines();
        if (c.deadline == nullptr) {
            EXPECT_TRUE(calls.empty()) << c.value;
            continue;
        }
        // The registration's exchange gets what the search left of the deadline, Execute all.
        ASSERT_EQ(2u, calls.size()) << c.value;
        // The search takes an amount of time that varies, so the first deadline is checked as a
        // range from 1 to the full value.
        EXPECT_GT(std::stoi(calls[0]), 0);
        EXPECT_LE(std::stoi(calls[0]), std::stoi(c.deadline));
        // Execute has no search before it, so its deadline is exactly the configured one.
        EXPECT_EQ(c.deadline, calls[1]);
    }
}

TEST_F(ConnectionTest, ExecuteFailuresAndEmptyReplies) {
    struct Case {
        const char* name;
        std::function<bool(void*, const std::string&)> send;
        std::function<VelaString(void*)> read;
        bool fails;
        const char* reply;
    } cases[] = {
        {"send fails", [](void*, const std::string&) { return false; },
         [](void*) { return VelaString("r"); }, true, ""},
        {"read throws", [](void*, const std::string&) { return true; },
         [](void*) -> VelaString { throw std::runtime_error("closed"); }, true, ""},
        {"read throws non-standard", [](void*, const std::string&) { return true; },
         [](void*) -> VelaString { throw 1; }, true, ""},
        {"empty reply", [](void*, const std::string&) { return true; },
         [](void*) { return VelaString(); }, false, ""},
        {"reply", [](void*, const std::string&) { return true; },
         [](void*) { return VelaString("{\"ok\":true}"); }, false, "{\"ok\":true}"},
    };
    for (const Case& c : cases) {
        fake_.Reset();
        ServerUp();
        BaseApplicationProxyImpl connection("P");
        connection.RegisterClient("r");
        fake_.onSend = c.send;
        fake_.onRead = c.read;
        if (c.fails) {
            ExpectError([&] { connection.Execute("e"); }, "Failed to communicate with the server.");
        } else {
            EXPECT_EQ(c.reply, Text(connection.Execute("e"))) << c.name;
        }
        // Whatever Execute gave, the pipe still counts as open: deregistration closes it, and
        // sends only on a pipe that is not broken.
        fake_.sent.clear();
        connection.DeRegisterClient("d");
        EXPECT_EQ(c.fails ? 0u : 1u, fake_.sent.size()) << c.name;
        EXPECT_EQ(1u, fake_.closed.size()) << c.name;
    }
}

TEST_F(ConnectionTest, DeRegisterIgnoresAFailedSend) {
    ServerUp();
    BaseApplicationProxyImpl connection("P");
    connection.RegisterClient("r");
    // Installed after the registration, which needs a send that works.
    fake_.onSend = [](void*, const std::string&) { return false; };
    connection.DeRegisterClient("d");
    // The pipe is closed even though the goodbye did not get out, and no exception reaches the
    // caller.
    EXPECT_EQ(1u, fake_.closed.size());
    ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");
}

TEST_F(ConnectionTest, DestructorClosesOnceAndSendsNothing) {
    struct Case {
        const char* name;
        bool registered;
        // Without a registration the destructor still makes its close call, with the all-ones
        // value of a new connection.
        void* closedHandle;
    } cases[] = {{"never registered", false, kAllOnes}, {"registered", true, kHandle}};
    for (const Case& c : cases) {
        fake_.Reset();
        ServerUp();
        {
            BaseApplicationProxyImpl connection("P");
            if (c.registered) {
                connection.RegisterClient("r");
            }
            // Removes the registration's message, so anything found afterwards was sent by the
            // destructor.
            fake_.sent.clear();
        }
        EXPECT_TRUE(fake_.sent.empty()) << c.name;
        ASSERT_EQ(1u, fake_.closed.size()) << c.name;
        EXPECT_EQ(c.closedHandle, fake_.closed[0]) << c.name;
    }
}

TEST_F(ConnectionTest, EachFailedExchangeSaysWhy) {
    using Outcome = fake::Platform::Outcome;
    struct Case {
        const char* name;
        Outcome failure;
        Reason reason;
    } cases[] = {
        {"the stream broke", Outcome::kFailed, Reason::Communication},
        {"the peer closed", Outcome::kClosed, Reason::Communication},
        {"woken, with no cancel", Outcome::kWoken, Reason::Communication},
        {"the deadline passed", Outcome::kTimedOut, Reason::TimedOut},
    };
    for (const Case& c : cases) {
        fake_.Reset();
        ServerUp();
        BaseApplicationProxyImpl connection("P");
        connection.RegisterClient("r");
        fake_.onRead = [](void*) -> VelaString { throw std::runtime_error("read failed"); };
        fake_.readFailure = c.failure;
        EXPECT_EQ(static_cast<int>(c.reason),
                  static_cast<int>(ReasonOf([&] { connection.Execute("e"); })))
            << c.name;
        // A broken pipe fails later requests at once, without touching the stream.
        fake_.sent.clear();
        EXPECT_EQ(static_cast<int>(Reason::Communication),
                  static_cast<int>(ReasonOf([&] { connection.Execute("e"); })))
            << c.name;
        EXPECT_TRUE(fake_.sent.empty()) << c.name;
        // The registration fails for the same reason, and closes what it opened.
        connection.DeRegisterClient("d");
        EXPECT_EQ(static_cast<int>(c.reason),
                  static_cast<int>(ReasonOf([&] { connection.RegisterClient("r"); })))
            << c.name;
        ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");
    }
}

// A deadline bounds the search too, and gets its whole budget: the last pause ends at the
// deadline and one more attempt is made then.
TEST_F(ConnectionTest, ADeadlineEndsTheSearchWithAnAttemptAtTheDeadline) {
    BaseApplicationProxyImpl connection("P");
    connection.SetRequestTimeout(999);
    EXPECT_EQ(static_cast<int>(Reason::ServerNotFound),
              static_cast<int>(ReasonOf([&] { connection.RegisterClient("r"); })));
    EXPECT_EQ(2u, fake_.Calls("OpenPipe").size());
    ASSERT_EQ(1u, fake_.pauses.size());
    EXPECT_GE(fake_.pauses[0], 990u);
    EXPECT_LE(fake_.pauses[0], 999u);
    // Without one, the search is the eleven attempts and pauses again.
    fake_.Reset();
    connection.SetRequestTimeout(0);
    ReasonOf([&] { connection.RegisterClient("r"); });
    EXPECT_EQ(11u, fake_.Calls("OpenPipe").size());
    EXPECT_EQ(std::vector<unsigned>(11, 1000u), fake_.pauses);
}

// A lack on this side (no descriptor, no memory) is no missing server: the call fails at once.
TEST_F(ConnectionTest, ALocalResourceFailureEndsTheRegistrationAtOnce) {
    fake_.openFailure = fake::Platform::Outcome::kNoResources;
    BaseApplicationProxyImpl connection("P");
    EXPECT_EQ(static_cast<int>(Reason::Communication),
              static_cast<int>(ReasonOf([&] { connection.RegisterClient("r"); })));
    EXPECT_EQ(1u, fake_.Calls("OpenPipe").size());
    EXPECT_TRUE(fake_.pauses.empty());
    // The next registration searches afresh.
    fake_.openFailure = fake::Platform::Outcome::kNotFound;
    ServerUp();
    EXPECT_EQ("", Text(connection.RegisterClient("r")));
}

TEST_F(ConnectionTest, CancelEndsTheCallInFlightWhereverItWaits) {
    // With no call in flight it changes nothing.
    ServerUp();
    fake_.onRead = [](void*) { return VelaString("r"); };
    {
        BaseApplicationProxyImpl connection("P");
        // Not remembered: the registration that follows runs as if nothing had happened.
        connection.Cancel();
        EXPECT_EQ("r", Text(connection.RegisterClient("r")));
        connection.Cancel();
        EXPECT_EQ("r", Text(connection.Execute("e")));
        EXPECT_TRUE(fake_.Calls("ShutdownPipe").empty());
    }

    // In the read of the reply: the pipe is woken and the call gives Cancelled.
    fake_.Reset();
    ServerUp();
    {
        BaseApplicationProxyImpl connection("P");
        // Comes before the blocking reads, since it needs a reply.
        connection.RegisterClient("r");
        fake::BlockingRead server(fake_);
        // Starts with a different reason than the expected one, so Cancelled can only come from
        // the call.
        Reason reason = Reason::Communication;
        std::thread caller([&] { reason = ReasonOf([&] { connection.Execute("e"); }); });
        // The call has to be inside its read first; a cancel before that would change nothing and
        // leave the thread waiting.
        ASSERT_TRUE(server.WaitForReads(1));
        connection.Cancel();
        caller.join();
        EXPECT_EQ(static_cast<int>(Reason::Cancelled), static_cast<int>(reason));
        EXPECT_EQ(0, server.Unended());
    }

    // In the pause between attempts: the pause is cut short and the search ends.
    fake_.Reset();
    // Makes pauses take real time, so there is something to cut short. No server is scripted, so
    // the search gets to its first pause.
    fake_.pausesLast = true;
    {
        BaseApplicationProxyImpl connection("P");
        Reason reason = Reason::Communication;
        std::thread caller([&] { reason = ReasonOf([&] { connection.RegisterClient("r"); }); });
        // The record of the pause appears once the search has reached it, which is the moment to
        // cancel.
        ASSERT_TRUE(fake::Eventually([&] { return !fake_.Calls("Pause").empty(); }));
        connection.Cancel();
        caller.join();
        EXPECT_EQ(static_cast<int>(Reason::Cancelled), static_cast<int>(reason));
        // This record would mean that the pause ran to its end.
        EXPECT_TRUE(fake_.Calls("Pause elapsed").empty());
        // The search stopped instead of trying once more.
        EXPECT_EQ(1u, fake_.Calls("OpenPipe").size());
    }

    // While the pipe opens: what the attempt opened is closed again, and nothing is sent.
    fake_.Reset();
    {
        BaseApplicationProxyImpl connection("P");
        fake_.onOpen = [&](const std::string&) {
            // Called on the registering thread from inside the open. It hits exactly that moment,
            // and it would deadlock if the connection held a lock that Cancel needs.
            connection.Cancel();
            return kHandle;
        };
        EXPECT_EQ(static_cast<int>(Reason::Cancelled),
                  static_cast<int>(ReasonOf([&] { connection.RegisterClient("r"); })));
        EXPECT_TRUE(fake_.sent.empty());
        // Still inside the connection's lifetime, so the registration itself closed the pipe.
        ASSERT_EQ(1u, fake_.closed.size());
        EXPECT_EQ(kHandle, fake_.closed[0]);
        ExpectError([&] { connection.Execute("x"); }, "BaseProxy: Pipe is not initialized");
    }
}

// Destroying the connection while its registration searches for the server ends the call at
// once, wherever the search is: the pause is cut short, and a pipe opened just then is closed
// again instead of read from with no way out.
TEST_F(ConnectionTest, DestroyDuringTheSearchEndsTheRegistrationAtOnce) {
    fake_.pausesLast = true;
    // On the heap, so that the test chooses the moment of destruction while another thread is
    // inside a call.
    auto* connection = new BaseApplicationProxyImpl("P");
    // Starts as Cancelled because the expected reason is Communication: destruction is not
    // reported as a cancel.
    Reason reason = Reason::Cancelled;
    std::thread caller([&] { reason = ReasonOf([&] { connection->RegisterClient("r"); }); });
    ASSERT_TRUE(fake::Eventually([&] { return !fake_.Calls("Pause").empty(); }));
    // The other thread is still inside RegisterClient, so the destructor must not give up the
    // object before that call has let go of it.
    delete connection;
    caller.join();
    EXPECT_EQ(static_cast<int>(Reason::Communication), static_cast<int>(reason));
    EXPECT_TRUE(fake_.Calls("Pause elapsed").empty());

    fake_.Reset();
    // Reads block from here on, so a registration that went on to read its reply would hang.
    fake::BlockingRead server(fake_);
    connection = new BaseApplicationProxyImpl("P");
    std::thread destroyer;
    fake_.onOpen = [&](const std::string&) {
        // Destroys from a second thread, because the registering thread is busy inside this very
        // open and the destructor may have to wait for it.
        destroyer = std::thread([&] { delete connection; });
        // Time for the destructor to begin while the pipe is still being opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return kHandle;
    };
    reason = ReasonOf([&] { connection->RegisterClient("r"); });
    // The registration can return before the destructor is done, so the records are examined after
    // the join.
    destroyer.join();
    EXPECT_EQ(static_cast<int>(Reason::Communication), static_cast<int>(reason));
    EXPECT_EQ(0, server.Unended());
    // Searched for instead of counted, since the destructor may add a close of its own.
    EXPECT_NE(fake_.closed.end(), std::find(fake_.closed.begin(), fake_.closed.end(), kHandle));
}

}  // namespace

// A call's outcome is decided once: a cancel that takes effect while the reply is still being
// read fails the call and leaves its pipe broken, even when the read then completes; a cancel
// after the call has its reply changes nothing. Never a reply and a broken pipe together.
TEST_F(ConnectionTest, ACancelDuringTheReadIsNeverASuccessOnABrokenPipe) {
    ServerUp();
    BaseApplicationProxyImpl connection("P");
    connection.RegisterClient("r");
    // The reply had arrived whole as the cancel woke the pipe.
    fake_.onRead = [&](void*) {
        connection.Cancel();
        return VelaString("late reply");
    };
    EXPECT_EQ(static_cast<int>(Reason::Cancelled),
              static_cast<int>(ReasonOf([&] { connection.Execute("e"); })));
    fake_.onRead = [](void*) { return VelaString("next"); };
    fake_.sent.clear();
    EXPECT_EQ(static_cast<int>(Reason::Communication),
              static_cast<int>(ReasonOf([&] { connection.Execute("e"); })));
    EXPECT_TRUE(fake_.sent.empty());
    // The way back, then a cancel that comes once the call is over: nothing happens to it.
    connection.DeRegisterClient("d");
    EXPECT_EQ("next", Text(connection.RegisterClient("r")));
    connection.Cancel();
    EXPECT_EQ("next", Text(connection.Execute("e")));
}

// A token ends the call that carries it whenever it is triggered: before (nothing is sent, also
// while the call waits for its turn), during (as Cancel() does), after (no effect); one token
// serves many calls on many connections.
TEST_F(ConnectionTest, ATokenCancelsItsCallsBeforeDuringAndNeverAfter) {
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CallSettings;
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CancelToken;
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CancelTokenAccess;
    // A pipe of its own for each connection, so that waking one wakes only its read.
    void* const otherHandle = reinterpret_cast<void*>(std::uintptr_t{0x5678});
    fake_.onOpen = [&](const std::string& name) { return name == "P" ? kHandle : otherHandle; };
    fake_.onRead = [](void*) { return VelaString("r"); };
    BaseApplicationProxyImpl first("P");
    BaseApplicationProxyImpl second("Q");

    // After: a call that returned keeps its result, and its pipe stays healthy.
    {
        CancelToken token;
        const CallSettings settings{CancelTokenAccess::StateOf(token), 0};
        EXPECT_EQ("r", Text(first.RegisterClient("r", settings)));
        EXPECT_EQ("r", Text(first.Execute("e", settings)));
        token.Trigger();
        EXPECT_EQ("r", Text(first.Execute("e")));
    }

    // Before: nothing is opened or sent, and the connection is as it was.
    {
        CancelToken token;
        token.Trigger();
        const CallSettings settings{CancelTokenAccess::StateOf(token), 0};
        fake_.log.clear();
        fake_.sent.clear();
        EXPECT_EQ(static_cast<int>(Reason::Cancelled),
                  static_cast<int>(ReasonOf([&] { second.RegisterClient("r", settings); })));
        EXPECT_EQ(static_cast<int>(Reason::Cancelled),
                  static_cast<int>(ReasonOf([&] { first.Execute("e", settings); })));
        EXPECT_EQ(static_cast<int>(Reason::Cancelled),
                  static_cast<int>(ReasonOf([&] { first.DeRegisterClient("d", settings); })));
        EXPECT_TRUE(fake_.log.empty());
        EXPECT_EQ("r", Text(first.Execute("e")));
    }

    // During, one token over two connections: both reads end, and a third call, waiting for
    // its turn behind one of them, ends too without sending anything.
    EXPECT_EQ("r", Text(second.RegisterClient("r")));
    {
        CancelToken token;
        const CallSettings settings{CancelTokenAccess::StateOf(token), 0};
        fake::BlockingRead server(fake_);
        Reason one = Reason::Communication, two = Reason::Communication,
               waiting = Reason::Communication;
        std::thread a([&] { one = ReasonOf([&] { first.Execute("a", settings); }); });
        std::thread b([&] { two = ReasonOf([&] { second.Execute("b", settings); }); });
        ASSERT_TRUE(server.WaitForReads(2));
        fake_.sent.clear();
        std::thread c([&] { waiting = ReasonOf([&] { first.Execute("c", settings); }); });
        token.Trigger();
        a.join();
        b.join();
        c.join();
        for (Reason reason : {one, two, waiting}) {
            EXPECT_EQ(static_cast<int>(Reason::Cancelled), static_cast<int>(reason));
        }
        EXPECT_TRUE(fake_.sent.empty());
        EXPECT_EQ(0, server.Unended());
    }
}

// A call waiting for its turn is ended by its own token only; the call in flight goes on.
TEST_F(ConnectionTest, ATokenEndsACallWaitingForItsTurnAlone) {
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CallSettings;
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CancelToken;
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::CancelTokenAccess;
    ServerUp();
    BaseApplicationProxyImpl connection("P");
    connection.RegisterClient("r");
    fake::BlockingRead server(fake_);
    Reason inFlight = Reason::Communication, waiting = Reason::Communication;
    std::thread holder([&] { inFlight = ReasonOf([&] { connection.Execute("hold"); }); });
    ASSERT_TRUE(server.WaitForReads(1));
    CancelToken token;
    std::thread waiter([&] {
        waiting = ReasonOf([&] {
            connection.Execute("wait", CallSettings{CancelTokenAccess::StateOf(token), 0});
        });
    });
    // Mostly the waiter is in its wait by now; when it is not, its token is triggered by the
    // time it begins, and it ends the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    token.Trigger();
    waiter.join();
    EXPECT_EQ(static_cast<int>(Reason::Cancelled), static_cast<int>(waiting));
    EXPECT_EQ(2u, fake_.sent.size());  // The registration and the held request only.
    connection.Cancel();
    holder.join();
    EXPECT_EQ(static_cast<int>(Reason::Cancelled), static_cast<int>(inFlight));
}
