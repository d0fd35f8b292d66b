// vela-server as a process: how it starts, stops, refuses bad input and runs as a test fixture.

#include <filesystem>
#include <thread>

#include "ToolsTest.h"
#include "support/TestEnvironment.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace vela_tools_test {
namespace {

namespace fs = std::filesystem;

using ServerProcess = ToolsTest;

// A server has two socket files, one under the pipe's name and one with "Event" added. Either of
// them left behind counts, so a false result means that both are gone.
bool SocketFilesExist(const std::string& folder, const std::string& pipe) {
    return fs::exists(fs::u8path(folder + "/" + pipe)) ||
           fs::exists(fs::u8path(folder + "/" + pipe + "Event"));
}

TEST_F(ServerProcess, StopsCleanlyWhenItsReadyFileIsRemoved) {
    Server server(*this, Pipe("Ready"), {"--no-stdin"});
    ASSERT_TRUE(server.Serving());
    // Files in the folder can be looked for only where pipes are socket files. Seeing one while
    // the server runs gives the check after the stop its meaning, since a wrong path would pass
    // that one unnoticed.
    if (PipesAreSocketFiles()) {
        EXPECT_TRUE(fs::exists(fs::u8path(Path("pipes/" + server.Name() + "Event"))));
    }
    EXPECT_EQ(server.Stop(), 0) << server.Messages();
    EXPECT_TRUE(Contains(server.Messages(), "was removed")) << server.Messages();
    if (PipesAreSocketFiles()) {
        EXPECT_FALSE(SocketFilesExist(Path("pipes"), server.Name()));
    }
    // The client's own failure is the proof that holds on every platform: with nobody serving the
    // name, registering ends with status 1.
    const Result after = Run({"vela-cli", "register", "--pipe", server.Name(), "--wait", "1"});
    EXPECT_EQ(after.status, 1) << "the stopped server's pipe still answers";
}

#if !defined(_WIN32)
TEST_F(ServerProcess, StopsCleanlyOnSigtermAndSigint) {
    for (const int signal : {SIGTERM, SIGINT}) {
        // Each signal gets a server of its own, since the first one has ended by the time the
        // second signal is tried.
        Server server(*this, Pipe("Signal"), {"--no-stdin"});
        ASSERT_TRUE(server.Serving());
        EXPECT_EQ(server.StopWith(signal), 0) << "signal " << signal << ": " << server.Messages();
        EXPECT_FALSE(SocketFilesExist(Path("pipes"), server.Name())) << "signal " << signal;
    }
}

TEST_F(ServerProcess, StopsWhileAPushIsBlockedOnAListenerThatReadsNothing) {
    // A listener that reads nothing fills its socket until a push blocks: the stop must still
    // come through.
    signal(SIGPIPE, SIG_IGN);
    // This server is started without --no-stdin because the test feeds it events through its
    // standard input.
    Server server(*this, Pipe("Stuck"), {}, true);
    ASSERT_TRUE(server.Serving());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Path("pipes/" + server.Name() + "Event");
    // copy() writes no terminating NUL. The zeroed structure supplies it, which is why the last
    // byte of sun_path is left out of the length.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The writes need a thread of their own: once the server is stuck in a push it stops reading
    // its input, and Write blocks in turn. Up to 64 lines of a little over 64 KiB, about 4 MiB
    // together, are offered to fill the buffers on the way. A failed write ends the loop.
    std::thread pusher([&] {
        const std::string big = "big " + std::string(65536, 'x') + "\n";
        for (int i = 0; i < 64 && server.Process().Write(big); ++i) {
        }
    });
    // The first logged event shows that the server has begun to push, so the signal cannot arrive
    // before there is anything to block on.
    ASSERT_TRUE(vela_test::WaitFor([&] { return Contains(server.Log(), "\"event\": \"big\""); },
                                   std::chrono::seconds(30)));
    // Nothing reports that a push is blocked, so the test gives the buffers half a second to fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(server.StopWith(SIGTERM), 0) << server.Messages();
    pusher.join();  // its blocked write has failed with the server's end of the pipe gone
    // The listener stays open until the server has ended. Closed earlier, it would make the
    // blocked push fail and free the server without the stop having to do so.
    close(listener);
}

TEST_F(ServerProcess, ASecondServerOnTheSamePipeSaysSoInOneLine) {
    Server first(*this, Pipe("Twice"), {"--no-stdin"});
    ASSERT_TRUE(first.Serving());
    // The blank after the path makes the match end there, so a longer path that merely starts with
    // this one does not pass.
    EXPECT_TRUE(Contains(first.Messages(), "serving pipe " + first.Name() + " at " +
                                               Path("pipes/" + first.Name()) + " "))
        << first.Messages();
    const Result second = Run({"vela-server", "--pipe", first.Name(), "--no-stdin"});
    EXPECT_EQ(second.status, 1);
    // One newline means one line: the second server gives its reason, with the path that is in
    // use, and nothing else.
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    EXPECT_TRUE(Contains(second.err, Path("pipes/" + first.Name()))) << second.err;
}
#endif

TEST_F(ServerProcess, RefusesBadFilesWithAMessageThatNamesThem) {
    WriteFile(Path("bad.rules"), "# fine\n{\"a\": 1} => fine\nno arrow here\n");
    WriteFile(Path("bad.events"), "100 ok {}\nsoon status {}\n");
    fs::create_directories(fs::u8path(Path("folder")));
    WriteFile(Path("huge.rules"), "");
    // 17 MiB is just over the limit of 16 MiB. Resizing extends the empty file without the test
    // having to build and write its content.
    fs::resize_file(fs::u8path(Path("huge.rules")), 17u << 20);
    struct Case {
        std::string option;
        std::string file;
        std::string message;
    };
    std::vector<Case> cases = {
        {"--rules", Path("bad.rules"), Path("bad.rules") + ":3: expected 'PATTERN => REPLY'"},
        {"--events", Path("bad.events"), Path("bad.events") + ":2: expected 'DELAY_MS TYPE"},
        {"--rules", Path("none.rules"), Path("none.rules") + ": cannot read the rules file: "},
        {"--rules", Path("folder"), Path("folder") + ": the rules file is a directory"},
        {"--events", Path("folder"), Path("folder") + ": the events file is a directory"},
        {"--rules", Path("huge.rules"),
         Path("huge.rules") + ": the rules file is larger than 16 MiB"},
    };
#if !defined(_WIN32)
    // Opened as files, these would hold the server before it serves: a FIFO without a writer
    // for ever, a device that never ends until the memory does.
    ASSERT_EQ(mkfifo(Path("fifo.rules").c_str(), 0600), 0);
    cases.push_back({"--rules", Path("fifo.rules"),
                     Path("fifo.rules") + ": the rules file is not a regular file"});
    cases.push_back({"--events", "/dev/zero", "/dev/zero: the events file is not a regular file"});
#else
    cases.push_back({"--rules", "NUL", "NUL: the rules file is not a regular file"});
#endif
    // Each run is given twenty seconds, so a server that opens a FIFO and waits shows up as a
    // failure instead of holding up the tests. Status 2 stands for bad input, unlike the 1 of a
    // server whose pipe is taken, and the refusal has to come before any word of serving.
    for (const Case& c : cases) {
        const Result result =
            Run({"vela-server", "--pipe", Pipe("Bad"), "--no-stdin", c.option, c.file}, "",
                std::chrono::seconds(20));
        EXPECT_EQ(result.status, 2) << c.option << " " << c.file;
        EXPECT_TRUE(Contains(result.err, "vela-server: " + c.message)) << result.err;
        EXPECT_FALSE(Contains(result.err, "serving")) << result.err;
    }
}

TEST_F(ServerProcess, RunsInTheBackgroundAsATestFixture) {
    const std::string pipe = Pipe("Fixture");
    const std::string ready = Path("fixture.ready");
    // Its connections spin for their next request: the answers are the same.
    const Result start = Run({"vela-server", "--pipe", pipe, "--ready-file", ready, "--background",
                              "--exit-after", "600", "--spin-us", "50"});
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_TRUE(Contains(start.err, "serving pipe " + pipe + " in the background (process "))
        << start.err;
    // The start returns only once the server is up, so the ready file is looked for without
    // waiting. The limit of 600 s ends the server by itself if the test never gets to stop it.
    EXPECT_TRUE(fs::exists(fs::u8path(ready)));
    const Result served = Run({"vela-cli", "execute", "--pipe", pipe, "--wait", "1", "{\"n\": 1}"});
    // Without a rules file the reply is the request's data under "echo", with its blanks kept as
    // they were sent.
    EXPECT_EQ(served.out, "{\"ok\": true, \"echo\": {\"n\": 1}}\n") << served.err;

    // One that cannot say that it serves (its ready file's folder does not exist) ends in its
    // start, which says so and shows its log.
    const Result second =
        Run({"vela-server", "--pipe", Pipe("Second"), "--ready-file", Path("missing/second.ready"),
             "--log", Path("second.log"), "--background"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(Contains(second.err, "ended before it served")) << second.err;
    const std::string secondLog = ReadFile(Path("second.log"));
    EXPECT_TRUE(Contains(secondLog, "vela-server: ")) << secondLog;
    EXPECT_TRUE(Contains(second.err, "its log (" + Path("second.log") + "):")) << second.err;
    // Only the first line of the log is looked for in the message. Cutting at \r as well as \n
    // keeps the comparison independent of the platform's line ends.
    EXPECT_TRUE(Contains(second.err, secondLog.substr(0, secondLog.find_first_of("\r\n"))))
        << second.err;

    // The ready file is all that --stop needs to find the server. The checks after it do not wait,
    // so the command has to return only when the server has gone.
    const Result stop = Run({"vela-server", "--stop", ready});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_FALSE(fs::exists(fs::u8path(ready)));
    EXPECT_EQ(Run({"vela-cli", "register", "--pipe", pipe, "--wait", "1"}).status, 1);
    // No --log was given for this server, so its log lies next to the ready file, under the same
    // name with ".log" added.
    const std::string log = ReadFile(ready + ".log");
    EXPECT_TRUE(Contains(log, "\"method\": \"Execute\"")) << log;
    EXPECT_TRUE(Contains(log, "vela-server: stopped")) << log;

    // A second stop finds no ready file and fails with status 1, so a script can tell it from a
    // stop that worked.
    const Result again = Run({"vela-server", "--stop", ready});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, ready + ": cannot read the ready file")) << again.err;
}

TEST_F(ServerProcess, StopsByItselfOnceItsBoundHasPassed) {
    const Result result =
        Run({"vela-server", "--pipe", Pipe("Bound"), "--no-stdin", "--exit-after", "1"});
    // Reaching the bound is an ordinary end, with status 0 like a stop that was asked for.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "1 s have passed (--exit-after)")) << result.err;
}

TEST_F(ServerProcess, CommandLineMistakesGetOneLineAndAHint) {
    // The messages are compared only as far as they are written here. The last one breaks off
    // before the length limit for pipe names.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        // An option is never taken as the value of the option before it.
        {{"--pipe", "--no-stdin"},
         "--pipe: the value is missing before --no-stdin (write --pipe=VALUE for a value that "
         "starts with --)"},
        {{"--rules", "--events", "x"}, "--rules: the value is missing before --events"},
        {{"--exit-after", "soon"},
         "--exit-after: wants a whole number from 1 to 604800, not 'soon'"},
        {{"--spin-us", "2000000"},
         "--spin-us: wants a whole number from 0 to 1000000, not '2000000'"},
        {{"--background"}, "--background needs --ready-file FILE"},
        {{"--log", "x.log"}, "--log is for --background"},
        {{"--stop", "x.ready", "--pipe", "P"}, "--stop takes no other option"},
        {{"--tick", "fast"}, "--tick: wants TYPE:MS"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        // What a name may hold, not only that this one may not.
        {{"--pipe", "a/b"},
         "--pipe: 'a/b' cannot name a pipe: a pipe name is UTF-8 text without '/', '\\' or NUL, "
         "other than '.' and '..', and short enough that "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"vela-server"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result result = Run(words, "", std::chrono::seconds(20));
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_TRUE(Contains(result.err, "vela-server: " + c.message)) << result.err;
        EXPECT_TRUE(Contains(result.err, "Run 'vela-server --help'")) << result.err;
        // Two newlines are the message and the hint, so no usage text may be printed with them.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    }
}

}  // namespace
}  // namespace vela_tools_test
