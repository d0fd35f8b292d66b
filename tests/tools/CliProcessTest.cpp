// vela-cli and the quickstart as processes, against a real vela-server.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "ToolsTest.h"
#include "support/TestEnvironment.h"
#include "support/TestProcess.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with the macros above, Clang through __has_feature. The Clang test
// is nested because a compiler without __has_feature could not parse it in the same condition. The
// macro leaves out the memory test below, whose peaks a sanitizer would inflate.
#define VELA_TOOLS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELA_TOOLS_SANITIZED 1
#endif
#endif

namespace vela_tools_test {
namespace {

namespace fs = std::filesystem;

using CliProcess = ToolsTest;

const char kRules[] =
    "# exact and pattern rules\n"
    "{\"cmd\":\"ping\"} => {\"ok\": true, \"pong\": true}\n"
    "~{\"cmd\":\"fail\"* => {\"ok\": false, \"error\": \"refused\"}\n"
    "{\"cmd\":\"escaped\"} => {\"\\u006fk\": false}\n"
    "@RegisterClient ~*\"vip\"* => {\"ok\": true, \"clientId\": $client, \"vip\": true}\n";

// Runs a table of vela-cli calls against one server, then checks that the server's log recorded
// them. The exit status follows the reply: a reply with "ok": false gives 1 although the exchange
// itself worked.
TEST_F(CliProcess, TalksToAServerThatAnswersByRule) {
    WriteFile(Path("cli.rules"), kRules);
    Server server(*this, Pipe("Cli"), {"--rules", Path("cli.rules"), "--no-stdin"});
    ASSERT_TRUE(server.Serving());
    const std::string& pipe = server.Name();
    const struct {
        std::vector<std::string> words;
        std::string input;
        int status;
        std::string out;  // exactly, or with a leading '~' a part of it
    } cases[] = {
        {{"register", "--pipe", pipe}, "", 0, "~\"clientId\": "},
        {{"register", "--pipe", pipe, "{\"who\":\"vip\"}"}, "", 0, "~\"vip\": true"},
        // An exact rule, then the default echo, one reply a line.
        {{"execute", "--pipe", pipe, "{\"cmd\":\"ping\"}", "{\"x\": [1, 2]}"},
         "",
         0,
         "{\"ok\": true, \"pong\": true}\n{\"ok\": true, \"echo\": {\"x\": [1, 2]}}\n"},
        // One request a line of standard input, a CR of a Windows line end dropped.
        {{"execute", "--pipe", pipe},
         "{\"n\":1}\r\n{\"cmd\":\"ping\"}\n",
         0,
         "{\"ok\": true, \"echo\": {\"n\":1}}\n{\"ok\": true, \"pong\": true}\n"},
        {{"execute", "--pipe", pipe, "{\"cmd\":\"fail\"}"}, "", 1, "~\"error\": \"refused\""},
        // --pipe=NAME, and an escaped "ok": false reads as an error reply.
        {{"execute", "--pipe=" + pipe, "{\"cmd\":\"escaped\"}"}, "", 1, "{\"\\u006fk\": false}\n"},
        {{"deregister", "--pipe", pipe, "{\"bye\": 1}"}, "", 0, ""},
    };
    // Each case is a process of its own, so nothing but the server carries over from one to the
    // next. An expected text such as ~"vip": true is searched for without its first character; an
    // empty one must match exactly, so deregister has to print nothing.
    for (const auto& c : cases) {
        std::vector<std::string> words{"vela-cli"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result result = Run(words, c.input);
        EXPECT_EQ(result.status, c.status) << c.words.at(0) << ": " << result.err;
        if (!c.out.empty() && c.out[0] == '~') {
            EXPECT_TRUE(Contains(result.out, c.out.substr(1))) << result.out;
        } else {
            EXPECT_EQ(result.out, c.out) << c.words.at(0);
        }
    }
    // The log holds the request as JSON text inside a JSON string, so the quotes of {"bye": 1}
    // appear there with a backslash.
    const std::string deregistered =
        "\"method\": \"DeRegisterClient\", \"data\": \"{\\\"bye\\\": 1}\", \"reply\": null";
    // The server writes its log in another process, so the line may appear only after the client
    // has ended.
    EXPECT_TRUE(vela_test::WaitFor([&] { return Contains(server.Log(), deregistered); },
                                   std::chrono::seconds(30)))
        << server.Log();
    // Stopped before the log is read line by line, so that no line is still being written.
    EXPECT_EQ(server.Stop(), 0);
    std::istringstream lines(server.Log());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // rfind from position 0 can match only at the start of the line, which makes it a test for
        // a prefix.
        EXPECT_EQ(line.rfind("{\"time\": \"", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    // The table alone makes nine exchanges: two registrations, six requests and one
    // deregistration. The execute runs register too, which brings the log past ten.
    EXPECT_GE(count, 10) << "one JSON line per exchange";
}

// Standard output holds the events alone, also with a registration first: its reply goes to
// standard error.
TEST_F(CliProcess, ListenPrintsTheChosenEventsPushedFromTheServersInput) {
    // The last argument makes the server's standard input writable: the test pushes its events
    // there, one line each.
    Server server(*this, Pipe("Listen"), {}, true);
    ASSERT_TRUE(server.Serving());
    for (const bool registers : {false, true}) {
        std::vector<std::string> words{
            ToolPath("vela-cli"), "listen", "--pipe", server.Name(), "--count", "2", "status"};
        if (registers) {
            // Goes in after the command word, in front of --pipe.
            words.insert(words.begin() + 2, {"--register", "{\"client\": \"listener\"}"});
        }
        const std::string out = Path(registers ? "listen-registered.out" : "listen.out");
        const std::string err = Path(registers ? "listen-registered.err" : "listen.err");
        ToolProcess listener(words, out, err);
        // The test cannot see when the listener is ready, so it pushes a pair of events every 100
        // ms until the listener ends by itself after two. 600 rounds bound this to about a minute.
        // The noise event comes first in each round, so a listener that did not filter would print
        // it.
        for (int pushed = 0; pushed < 600 && listener.Running(); ++pushed) {
            server.Process().Write("noise {\"n\": " + std::to_string(pushed) +
                                   "}\nstatus {\"n\": " + std::to_string(pushed) + "}\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(listener.WaitFor(vela_test::Scaled(std::chrono::seconds(10))));
        EXPECT_EQ(listener.Status(), 0) << ReadFile(err);
        std::istringstream lines(ReadFile(out));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            // Only the start is compared: the number depends on the round in which the listener
            // connected.
            EXPECT_EQ(line.rfind("status {\"n\": ", 0), 0u) << registers << ": " << line;
        }
        // More than two status events may have been pushed; the listener must stop at its count.
        EXPECT_EQ(count, 2);
        if (registers) {
            EXPECT_TRUE(Contains(ReadFile(err), "{\"ok\": true, \"clientId\": ")) << ReadFile(err);
        }
    }
    EXPECT_TRUE(Contains(server.Log(), "\"event\": \"status\"")) << "pushed events are logged";
}

TEST_F(CliProcess, WithoutAServerShowsTheCountdownAndWhereItLooked) {
    const std::string pipe = Pipe("Nobody");
    // With --wait 2 the client tries twice, so both the message between attempts and the final one
    // appear.
    const Result result = Run({"vela-cli", "register", "--pipe", pipe, "--wait", "2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "no server on pipe " + pipe + " yet: attempt 1 of 2"))
        << result.err;
    const std::string where =
        PipesAreSocketFiles() ? Path("pipes/" + pipe) : "\\\\.\\pipe\\" + pipe;
    EXPECT_TRUE(
        Contains(result.err, "no server on pipe " + pipe + " (" + where + ") after 2 attempt(s)"))
        << result.err;
}

TEST_F(CliProcess, ReachesAPipeNamedOutsideAscii) {
    // Outside ASCII and outside any ANSI code page: on Windows both tools read the wide command
    // line, not argv.
    Server server(*this, Pipe("Pipé東京"), {"--no-stdin"});
    ASSERT_TRUE(server.Serving());
    const Result result = Run({"vela-cli", "execute", "--pipe", server.Name(), "{\"n\": \"é\"}"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The accented letter passes through the command line, the pipe and standard output, and must
    // come back byte for byte.
    EXPECT_EQ(result.out, "{\"ok\": true, \"echo\": {\"n\": \"é\"}}\n");
}

TEST_F(CliProcess, HelpVersionAndMistakes) {
    const std::string details = PipesAreSocketFiles() ? "man vela-" : "tools.md";
    for (const std::string tool : {"vela-cli", "vela-server"}) {
        const Result version = Run({tool, "--version"});
        EXPECT_EQ(version.status, 0);
        // Only the major version is fixed, so a new minor version passes.
        EXPECT_EQ(version.out.rfind(tool + " 3.", 0), 0u) << version.out;
        const Result help = Run({tool, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(Contains(help.out, "Usage: " + tool)) << help.out;
        // The details are where the tools' package puts them, not in a source tree.
        EXPECT_TRUE(Contains(help.out, "Details: ")) << help.out;
        EXPECT_TRUE(Contains(help.out, details)) << help.out;
        EXPECT_FALSE(Contains(help.out, "docs/tools.md")) << help.out;
    }
    for (const std::string command : {"register", "execute", "deregister", "listen", "app"}) {
        // The --wait 30 makes a miss visible: a command that took the help word for data would
        // look for a server instead of printing its usage.
        for (const std::string help : {"--help", "-h"}) {
            // Help after the command is help, not data: no wait for a server.
            const Result result = Run({"vela-cli", command, "--wait", "30", help});
            EXPECT_EQ(result.status, 0) << command << " " << help << ": " << result.err;
            EXPECT_TRUE(Contains(result.out, "Usage: vela-cli " + command)) << result.out;
        }
        std::vector<std::string> words{"vela-cli", command, "--bogus", "x"};
        // app gets its key, so that --bogus is the only mistake in the line.
        if (command == "app") {
            words.insert(words.begin() + 2, {"--key", "Software\\Nobody"});
        }
        const Result bad = Run(words);
        EXPECT_EQ(bad.status, 2) << command;
        // At most two lines: the message and the hint.
        EXPECT_LE(std::count(bad.err.begin(), bad.err.end(), '\n'), 2) << bad.err;
        EXPECT_TRUE(Contains(bad.err, "--bogus")) << bad.err;
        EXPECT_TRUE(Contains(bad.err, "--help")) << "a hint, not the whole usage: " << bad.err;
    }
    // Each entry holds the words after vela-cli and a part of the message they must cause. Status
    // 2 stands for a mistake in the command line, apart from 1, which a missing server or an error
    // reply gives.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } mistakes[] = {
        {{"frobnicate"}, "vela-cli: unknown command 'frobnicate'"},
        {{"register", "--wait=0"},
         "vela-cli: --wait: wants a whole number from 1 to 86400, not '0'"},
        {{"register", "--wait=abc"},
         "vela-cli: --wait: wants a whole number from 1 to 86400, not 'abc'"},
        {{"listen", "--count", "-3"}, "vela-cli: --count: wants a whole number"},
        // An option is never taken as the value of the option before it.
        {{"execute", "--pipe", "--wait", "1"},
         "vela-cli: --pipe: the value is missing before --wait"},
        {{"register", "--pipe", "-h"}, "vela-cli: --pipe: the value is missing before -h"},
        {{"app", "--key", "K", "--root", "HKXX"},
         "vela-cli: --root: unknown registry root 'HKXX' (one of HKEY_CURRENT_USER, "
         "HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG, or HKCU, HKLM, "
         "HKCR, HKU, HKCC)"},
    };
    for (const auto& m : mistakes) {
        std::vector<std::string> words{"vela-cli"};
        words.insert(words.end(), m.words.begin(), m.words.end());
        // None of these calls needs a server, as the mistake is reported before one is looked for;
        // the shorter time limit suits that.
        const Result result = Run(words, "", std::chrono::seconds(20));
        EXPECT_EQ(result.status, 2) << m.message;
        EXPECT_TRUE(Contains(result.err, m.message)) << result.err;
    }
}

class AppCommand : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        key_ = "Software\\Corvane\\Vela Tools Test " + Pipe("App");
        SetInstalled(key_, vela_test::ExecutableDirectory(), "3.1.2.0");
    }
    void TearDown() override {
        RemoveInstalled(key_);
        ToolsTest::TearDown();
    }
    // Tests append " Nobody" to it for a key with no installation behind it.
    std::string key_;
};

TEST_F(AppCommand, ReadsTheRegistryAndLaunchesTheServer) {
    const Result version = Run({"vela-cli", "app", "--key", key_, "version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "3.1.2.0\n");
    EXPECT_EQ(Run({"vela-cli", "app", "--root", "HKCU", "--key", key_, "installed"}).out, "true\n");
    // A key that is not there is an answer, with status 1; the unknown root below is a mistake in
    // the command, with status 2.
    EXPECT_EQ(Run({"vela-cli", "app", "--key", key_ + " Nobody", "installed"}).status, 1);
    const Result root = Run({"vela-cli", "app", "--root", "HKXX", "--key", key_});
    EXPECT_EQ(root.status, 2);
    EXPECT_TRUE(Contains(root.err, "unknown registry root 'HKXX'")) << root.err;

    // launch starts the server from its install folder; it is reached through its pipe, and
    // stopped through its ready file.
    const std::string pipe = Pipe("Launched");
    const std::string ready = Path("launched.ready");
    // The words after -- go to the launched server, not to vela-cli.
    const Result launch = Run({"vela-cli", "app", "--key", key_, "launch", "--", "--pipe", pipe,
                               "--no-stdin", "--ready-file", ready});
    ASSERT_EQ(launch.status, 0) << launch.err;
    // launch prints the process id of the server; stoi throws, and so fails the test, if the
    // output does not start with a number.
    EXPECT_GT(std::stoi(launch.out), 0) << launch.out;
    const Result served = Run({"vela-cli", "execute", "--pipe", pipe, "{\"n\": 1}"});
    EXPECT_EQ(served.out, "{\"ok\": true, \"echo\": {\"n\": 1}}\n") << served.err;
    EXPECT_EQ(Run({"vela-cli", "app", "--key", key_, "running"}).out, "true\n");
    // The stop command below works through this file, so it must exist first.
    ASSERT_TRUE(vela_test::WaitFor([&] { return fs::exists(fs::u8path(ready)); },
                                   std::chrono::seconds(30)));
    // No Server object owns the launched process, so the test has to end it itself.
    const Result stop = Run({"vela-server", "--stop", ready});
    EXPECT_EQ(stop.status, 0) << stop.err;
}

#if !defined(_WIN32)
// Runs the same failing command with the trace off and then on: the hint to turn it on must show
// only in the first run.
TEST_F(AppCommand, PointsToTheTraceOnlyWhenItIsOff) {
    const std::string hint = "VELA_TRACE=1 shows which registry file was read";
    const std::vector<std::string> missing{"vela-cli", "app", "--key", key_ + " Nobody",
                                           "installed"};
    const Result off = Run(missing);
    EXPECT_EQ(off.status, 1);
    EXPECT_TRUE(Contains(off.err, hint)) << off.err;
    // The child inherits the environment of this process, so the variable is set just around the
    // second run and then emptied for the tests that follow.
    vela_test::SetEnvironment("VELA_TRACE", "1");
    const Result on = Run(missing);
    vela_test::SetEnvironment("VELA_TRACE", "");
    EXPECT_EQ(on.status, 1);
    EXPECT_FALSE(Contains(on.err, hint)) << on.err;
    EXPECT_TRUE(Contains(on.err, "vela: ")) << "the trace says it instead: " << on.err;
}
#endif

#if !defined(_WIN32) && !defined(VELA_TOOLS_SANITIZED)
// Measures the client's peak memory for a tiny reply and for one of 4 MiB. The tiny one gives the
// cost of the program itself, so the difference is what the large reply adds.
TEST_F(CliProcess, MemoryStaysNearTheSizeOfAnyReply) {
    // 4 MiB of '[': read as a document it took 316 MiB.
    const std::size_t size = 4u << 20;
    WriteFile(Path("deep.rules"), "{\"cmd\":\"small\"} => {\"ok\": true}\n{\"cmd\":\"deep\"} => " +
                                      std::string(size, '[') + "\n");
    Server server(*this, Pipe("Deep"), {"--rules", Path("deep.rules"), "--no-stdin"});
    ASSERT_TRUE(server.Serving());
    long peaks[2] = {0, 0};
    const char* requests[] = {"{\"cmd\":\"small\"}", "{\"cmd\":\"deep\"}"};
    // Both runs write the same output file, and the large reply must come second, because its size
    // is checked after the loop: 4194304 brackets and a line end make 4194305 bytes.
    for (int i = 0; i < 2; ++i) {
        ToolProcess cli({ToolPath("vela-cli"), "execute", "--pipe", server.Name(), requests[i]},
                        Path("deep.out"), Path("deep.err"));
        ASSERT_TRUE(cli.WaitFor(vela_test::Scaled(std::chrono::seconds(60))));
        EXPECT_EQ(cli.Status(), 0) << ReadFile(Path("deep.err"));
        peaks[i] = cli.PeakKiB();
    }
    EXPECT_EQ(fs::file_size(Path("deep.out")), size + 1);
    const long replyKiB = static_cast<long>(size / 1024);
    // The reply is 4096 KiB, so the limit is 16384 KiB above the small run: room for a few copies
    // of the text, but not for a tree built from it.
    EXPECT_LE(peaks[1] - peaks[0], 4 * replyKiB)
        << "peak " << peaks[1] << " KiB for a reply of " << replyKiB << " KiB, " << peaks[0]
        << " KiB for a small one";
}
#endif

// Starts 64 clients, waits until all are registered, and only then gives each its own numbered
// requests. With 200 requests each that makes 12800 exchanges, or 3200 with 50.
TEST_F(CliProcess, ManyClientsAtOnceEachGetTheirOwnRepliesInOrder) {
    Server server(*this, Pipe("Many"), {"--no-stdin"});
    ASSERT_TRUE(server.Serving());
    const int clients = 64;
    // Fewer under Wine, where each request costs a good deal more.
    const int requests = vela_test::TimeScale() > 1 ? 50 : 200;
    std::vector<std::unique_ptr<ToolProcess>> running;
    for (int c = 0; c < clients; ++c) {
        const std::string name = "many." + std::to_string(c);
        // Without a request on the command line execute reads its input, kept open here by the
        // last argument. The client registers before any line arrives, which the wait below
        // depends on.
        running.emplace_back(
            new ToolProcess({ToolPath("vela-cli"), "execute", "--pipe", server.Name()},
                            Path(name + ".out"), Path(name + ".err"), true));
    }
    // All connected before any sends: every connection is open while the others talk.
    const auto registered = [&] {
        const std::string log = server.Log();
        std::size_t count = 0;
        // The opening quote belongs to the search text, so "DeRegisterClient" is not counted.
        for (std::size_t at = log.find("\"RegisterClient\""); at != std::string::npos;
             at = log.find("\"RegisterClient\"", at + 1)) {
            ++count;
        }
        return count >= static_cast<std::size_t>(clients);
    };
    EXPECT_TRUE(vela_test::WaitFor(registered, std::chrono::seconds(120))) << server.Messages();
    std::vector<std::string> wanted(clients);
    for (int c = 0; c < clients; ++c) {
        std::string input;
        for (int i = 1; i <= requests; ++i) {
            // Client and number are both in the request, so a reply that went astray or came out
            // of order changes the text. For client 3 and its second request the line is {"ok":
            // true, "echo": {"c": 3, "i": 2}}.
            const std::string request =
                "{\"c\": " + std::to_string(c) + ", \"i\": " + std::to_string(i) + "}";
            input += request + "\n";
            wanted[c] += "{\"ok\": true, \"echo\": " + request + "}\n";
        }
        running[c]->Write(input);
        // The end of input tells the client that no more requests follow; without it the wait
        // below would run into its limit.
        running[c]->CloseInput();
    }
    int wrong = 0;
    for (int c = 0; c < clients; ++c) {
        EXPECT_TRUE(running[c]->WaitFor(vela_test::Scaled(std::chrono::seconds(120))));
        EXPECT_EQ(running[c]->Status(), 0) << ReadFile(Path("many." + std::to_string(c) + ".err"));
        // The comparison adds 0 or 1, so a failure shows as one count instead of pages of
        // differing output.
        wrong += ReadFile(Path("many." + std::to_string(c) + ".out")) != wanted[c];
    }
    EXPECT_EQ(wrong, 0) << "clients that got replies not their own, or not in order";
}

TEST_F(CliProcess, TheQuickstartRegistersExecutesAndGetsItsEvents) {
    // The events named ignored have no handler in the quickstart; they are sent to check at the
    // end that they are dropped.
    WriteFile(Path("quick.events"),
              "100 status {\"state\": \"busy\"}\n100 progress {\"percent\": 50}\n100 ignored {}\n"
              "100 status {\"state\": \"idle\"}\n");
    Server server(*this, Pipe("Quick"), {"--events", Path("quick.events"), "--no-stdin"});
    ASSERT_TRUE(server.Serving());
    const Result result = Run({"vela-quickstart", server.Name(), "3", "20"});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* part :
         {"register {\"ok\": true, \"clientId\": ",
          "execute  {\"cmd\": \"ping\"} -> {\"ok\": true, \"echo\": {\"cmd\": \"ping\"}}",
          "event    progress {\"percent\": 50}", "deregistered"}) {
        EXPECT_TRUE(Contains(result.out, part)) << part << " not in: " << result.out;
    }
    EXPECT_FALSE(Contains(result.out, "ignored")) << "an event without a handler was shown";
}

#if !defined(_WIN32)
// The example of one thread and one poll() loop: each line of its input is executed and its reply
// printed while the server's events are printed as the loop dispatches them; the end of the
// input ends it.
TEST_F(CliProcess, TheEventLoopExampleServesItsInputAndTheEventsOnOneThread) {
    // The server makes its status events itself here, so they arrive without any action of the
    // test.
    Server server(*this, Pipe("Loop"), {"--tick", "status:20", "--no-stdin"});
    ASSERT_TRUE(server.Serving());
    ToolProcess loop({ToolPath("vela-event-loop"), server.Name(), "status"}, Path("loop.out"),
                     Path("loop.err"), true);
    // Polls the output file while the example still runs, and gives false if the text has not
    // appeared in time. The whole file is searched, so text printed earlier counts too.
    const auto printed = [&](const char* part) {
        return vela_test::WaitFor([&] { return Contains(ReadFile(Path("loop.out")), part); },
                                  std::chrono::seconds(30));
    };
    EXPECT_TRUE(printed("register {\"ok\": true, \"clientId\": "));
    ASSERT_TRUE(loop.Write("{\"cmd\": \"ping\"}\n{\"n\": 2}\n"));
    // Waiting for the second reply is enough, as the two requests are executed in the order of the
    // input.
    EXPECT_TRUE(printed("execute  {\"n\": 2} -> {\"ok\": true, \"echo\": {\"n\": 2}}"));
    EXPECT_TRUE(printed("event    status ")) << ReadFile(Path("loop.out"));
    // Events go on between two requests, on the same thread.
    const std::size_t events = ReadFile(Path("loop.out")).size();
    // Both replies are out and no request is pending, so a growing file means that events are
    // still being printed.
    EXPECT_TRUE(vela_test::WaitFor([&] { return ReadFile(Path("loop.out")).size() > events; },
                                   std::chrono::seconds(30)));
    ASSERT_TRUE(loop.Write("{\"n\": 3}\n"));
    EXPECT_TRUE(printed("execute  {\"n\": 3} -> "));
    // This is how the example is told to finish: it must then deregister and exit with 0 by
    // itself.
    loop.CloseInput();
    ASSERT_TRUE(loop.WaitFor(vela_test::Scaled(std::chrono::seconds(30))));
    EXPECT_EQ(0, loop.Status()) << ReadFile(Path("loop.err"));
    EXPECT_TRUE(Contains(ReadFile(Path("loop.out")), "deregistered"));
}

TEST_F(CliProcess, TheDemoShowsTheExchangeAndTheEvents) {
    // The demo command of the README, with this build's programs instead of a build of its own.
    vela_test::SetEnvironment("VELA_DEMO_BIN", vela_test::ExecutableDirectory());
    // The source folder is a string literal that the compiler joins with the script's path. The
    // limit is generous because the script starts several programs in turn.
    const Result demo =
        Run({"/bin/bash", VELA_SOURCE_DIR "/scripts/demo.sh"}, "", std::chrono::seconds(120));
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    // The ping is answered here by a rule and not by the default echo, and the last text shows
    // that the script reached its end.
    for (const char* part : {"register {\"ok\": true, \"clientId\": ",
                             "execute  {\"cmd\": \"ping\"} -> {\"ok\": true, \"pong\": true}",
                             "event    progress {\"percent\": 50}",
                             "demo done: the server stopped and removed its pipes"}) {
        EXPECT_TRUE(Contains(demo.out, part)) << part << " not in: " << demo.out;
    }
}
#endif

}  // namespace
}  // namespace vela_tools_test
