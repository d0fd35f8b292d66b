// vela-cli tap between clients and a vela-server, and vela-server --replay of what it recorded:
// what the clients see, what the recording holds, and what a replay gives back.

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Communication/Pipes/Utils.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "ToolsTest.h"
#include "support/TestEnvironment.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#endif

namespace vela_tools_test {
namespace {

namespace fs = std::filesystem;
using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;

using TapProcess = ToolsTest;

const char kQuickEvents[] =
    "100 status {\"state\": \"busy\"}\n100 progress {\"percent\": 50}\n100 ignored {}\n"
    "100 status {\"state\": \"idle\"}\n";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The quickstart's output as two sequences: its own steps, and the events its listener printed,
// whose place among the steps depends on timing alone.
std::pair<std::vector<std::string>, std::vector<std::string>> Split(const std::string& out) {
    std::pair<std::vector<std::string>, std::vector<std::string>> parts;
    for (const std::string& line : Lines(out)) {
        (line.rfind("event ", 0) == 0 ? parts.second : parts.first).push_back(line);
    }
    return parts;
}

// A log line without what differs between two runs: its time, the reply time the tap adds, and
// the client that a tap's event line names.
std::string Comparable(std::string line) {
    const auto erase = [&line](const std::string& field, const std::string& end) {
        const std::size_t at = line.find(field);
        if (at != std::string::npos) {
            line.erase(at, line.find(end, at + field.size()) - at);
        }
    };
    if (line.find("\"event\"") != std::string::npos) {
        erase("\"time\": \"", "\"event\"");
        erase(", \"client\": ", "}");
    } else {
        erase("\"time\": \"", "\"client\"");
        erase(", \"replyMs\": ", "}");
    }
    return line;
}

// vela-cli tap, started with --ready-file and waited for until it serves; its files are named
// `files` followed by their extensions.
class Tap {
public:
    Tap(const std::string& files, const std::string& upstream, const std::string& pipe)
        : pipe_(pipe),
          ready_(files + ".tap.ready"),
          record_(files + ".jsonl"),
          messages_(files + ".tap.err") {
        process_.reset(
            new ToolProcess({ToolPath("vela-cli"), "tap", "--upstream", upstream, "--pipe", pipe,
                             "--record", record_, "--ready-file", ready_, "--wait", "5"},
                            files + ".tap.out", messages_));
        serving_ = vela_test::WaitFor(
                       [&] { return fs::exists(fs::u8path(ready_)) || !process_->Running(); },
                       std::chrono::seconds(60)) &&
                   process_->Running();
        if (!serving_) {
            ADD_FAILURE() << "the tap does not serve: " << Messages();
        }
    }
    ~Tap() {
        if (process_->Running() && Stop() == -1) {
            process_->Kill();
        }
    }
    bool Serving() const { return serving_; }
    const std::string& Name() const { return pipe_; }
    const std::string& Record() const { return record_; }
    std::string Recording() const { return ReadFile(record_); }
    std::string Messages() const { return ReadFile(messages_); }
    ToolProcess& Process() { return *process_; }
    int Stop() {
        std::error_code ignored;
        fs::remove(fs::u8path(ready_), ignored);
        return process_->WaitFor(vela_test::Scaled(std::chrono::seconds(30))) ? process_->Status()
                                                                              : -1;
    }

private:
    std::string pipe_;
    std::string ready_;
    std::string record_;
    std::string messages_;
    std::unique_ptr<ToolProcess> process_;
    bool serving_ = false;
};

TEST_F(TapProcess, RecordsWhatTheServerLogsAndAReplayGivesTheSameOutputAgain) {
    WriteFile(Path("quick.events"), kQuickEvents);
    const std::vector<std::string> server{"--events", Path("quick.events"), "--no-stdin"};
    std::string direct;
    {
        Server alone(*this, Pipe("Direct"), server);
        ASSERT_TRUE(alone.Serving());
        const Result result = Run({"vela-quickstart", alone.Name(), "3", "20"});
        ASSERT_EQ(result.status, 0) << result.err;
        direct = result.out;
    }
    std::string record;
    {
        Server upstream(*this, Pipe("Upstream"), server);
        ASSERT_TRUE(upstream.Serving());
        Tap tap(Path("Tapped"), upstream.Name(), Pipe("Tapped"));
        ASSERT_TRUE(tap.Serving());
        const Result tapped = Run({"vela-quickstart", tap.Name(), "3", "20"});
        EXPECT_EQ(tapped.status, 0) << tapped.err;
        EXPECT_EQ(Split(tapped.out), Split(direct)) << tapped.out << "---\n" << direct;
        EXPECT_EQ(tap.Stop(), 0) << tap.Messages();
        EXPECT_EQ(upstream.Stop(), 0);
        // Exchange for exchange and event for event, the server's log and the recording agree
        // on all but the time of each line. (How an event's line falls between two exchanges'
        // lines depends on which of two threads writes first, in the tap as in the server.)
        const auto split = [&](const std::string& log) {
            std::vector<std::string> exchanges, events;
            for (const std::string& line : Lines(log)) {
                (Contains(line, "\"method\": ") ? exchanges : events).push_back(Comparable(line));
            }
            return std::make_pair(exchanges, events);
        };
        const auto logged = split(upstream.Log());
        const auto recorded = split(tap.Recording());
        EXPECT_EQ(recorded.first, logged.first) << tap.Recording() << "---\n" << upstream.Log();
        EXPECT_EQ(recorded.second, logged.second) << tap.Recording() << "---\n" << upstream.Log();
        EXPECT_EQ(Count(tap.Recording(), "\"event\": "), 4u);
        EXPECT_EQ(Count(tap.Recording(), "\"replyMs\": "), 4u) << "each reply's time";
        record = tap.Record();
    }
#if !defined(_WIN32)
    struct stat status {};
    ASSERT_EQ(stat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the recording is its owner's alone";
#endif

    // The replay, strict: the quickstart's output once more, and a clean stop.
    Server replay(*this, Pipe("Replay"), {"--replay", record, "--strict", "--no-stdin"});
    ASSERT_TRUE(replay.Serving());
    const Result replayed = Run({"vela-quickstart", replay.Name(), "3", "20"});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(Split(replayed.out), Split(direct)) << replayed.out << "---\n" << direct;
    EXPECT_EQ(replay.Stop(), 0) << replay.Messages();
    EXPECT_FALSE(Contains(replay.Messages(), "--strict")) << replay.Messages();
}

TEST_F(TapProcess, AStrictReplayFailsOnAChangedRequestAndNamesIt) {
    const std::string record = Path("changed.jsonl");
    const std::string registration =
        "\"method\": \"RegisterClient\", \"data\": \"{\\\"client\\\": \\\"vela-cli\\\"}\", "
        "\"reply\": \"{\\\"ok\\\": true}\"}\n";
    const std::string deregistration =
        "\"method\": \"DeRegisterClient\", \"data\": \"{}\", \"reply\": null}\n";
    WriteFile(
        record,
        "{\"time\": \"2026-01-31T12:00:00.000Z\", \"client\": 1, " + registration +
            "{\"time\": \"2026-01-31T12:00:00.005Z\", \"client\": 2, " + registration +
            "{\"time\": \"2026-01-31T12:00:00.020Z\", \"client\": 1, " + deregistration +
            "{\"time\": \"2026-01-31T12:00:00.030Z\", \"client\": 2, " + deregistration +
            "{\"time\": \"2026-01-31T12:00:00.010Z\", \"client\": 1, \"method\": \"Execute\", "
            "\"data\": \"{\\\"cmd\\\": \\\"ping\\\", \\\"n\\\": 1}\", \"reply\": \"{\\\"pong\\\": "
            "1}\"}\n");
    // As a fixture does it: in the background, stopped by --stop, whose status tells.
    const std::string pipe = Pipe("Strict");
    const std::string ready = Path("strict.ready");
    const Result start = Run({"vela-server", "--pipe", pipe, "--ready-file", ready, "--replay",
                              record, "--match", "json", "--strict", "--background"});
    ASSERT_EQ(start.status, 0) << start.err;
    // Key order and white space aside, the recorded request; then one changed.
    const Result same =
        Run({"vela-cli", "execute", "--pipe", pipe, "{ \"n\": 1, \"cmd\": \"ping\" }"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "{\"pong\": 1}\n");
    const Result changed = Run({"vela-cli", "execute", "--pipe", pipe, "{\"cmd\": \"pong\"}"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(Contains(changed.out, "no recorded exchange matches")) << changed.out;
    const Result stop = Run({"vela-server", "--stop", ready});
    EXPECT_EQ(stop.status, 1);
    for (const std::string part :
         {"--strict: client 2's Execute \"{\\\"cmd\\\": \\\"pong\\\"}\" matches no recorded",
          "1 request(s) matched no recorded exchange", "ended with exit status 3"}) {
        EXPECT_TRUE(Contains(stop.err, part)) << part << " not in: " << stop.err;
    }
}

TEST_F(TapProcess, SurvivesAClientThatVanishesMidRequestAndAServerThatDies) {
    const std::string upstreamPipe = Pipe("Dying");
    std::unique_ptr<Server> upstream(new Server(*this, upstreamPipe, {"--no-stdin"}));
    ASSERT_TRUE(upstream->Serving());
    Tap tap(Path("Survivor"), upstreamPipe, Pipe("Survivor"));
    ASSERT_TRUE(tap.Serving());

    // A client that sends its request and is gone before the reply.
    void* vanishing = Utils::OpenPipe(VelaString(tap.Name().c_str()));
    ASSERT_FALSE(Utils::IsNoPipe(vanishing));
    ASSERT_TRUE(
        Utils::SendMessageW(vanishing, RequestMessage::Encode("Execute", "{\"gone\": 1}", 11)));
    Utils::ClosePipe(vanishing);
    EXPECT_TRUE(vela_test::WaitFor([&] { return Contains(tap.Recording(), "{\\\"gone\\\": 1}"); },
                                   std::chrono::seconds(30)))
        << tap.Recording();
    const Result after = Run({"vela-cli", "execute", "--pipe", tap.Name(), "{\"n\": 1}"});
    EXPECT_EQ(after.out, "{\"ok\": true, \"echo\": {\"n\": 1}}\n") << after.err;

    // A client in the middle of its session when the server dies.
    ToolProcess client({ToolPath("vela-cli"), "execute", "--pipe", tap.Name()}, Path("mid.out"),
                       Path("mid.err"), true);
    client.Write("{\"before\": 1}\n");
    ASSERT_TRUE(vela_test::WaitFor([&] { return Contains(ReadFile(Path("mid.out")), "before"); },
                                   std::chrono::seconds(30)));
    upstream->Process().Kill();
    upstream.reset();
    client.Write("{\"after\": 1}\n");
    client.CloseInput();
    ASSERT_TRUE(client.WaitFor(vela_test::Scaled(std::chrono::seconds(30))));
    EXPECT_EQ(client.Status(), 1);
    EXPECT_TRUE(Contains(ReadFile(Path("mid.err")), "Failed to communicate with the server."))
        << ReadFile(Path("mid.err"));
    // While the server is gone the tap serves nothing: a new client finds no server.
    ASSERT_TRUE(vela_test::WaitFor([&] { return Contains(tap.Messages(), "has gone"); },
                                   std::chrono::seconds(30)))
        << tap.Messages();
    const Result none = Run({"vela-cli", "register", "--pipe", tap.Name(), "--wait", "1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.err, "no server on pipe " + tap.Name())) << none.err;

    // Back again: so is the tap.
    Server again(*this, upstreamPipe, {"--no-stdin"});
    ASSERT_TRUE(again.Serving());
    ASSERT_TRUE(vela_test::WaitFor([&] { return Contains(tap.Messages(), "is back"); },
                                   std::chrono::seconds(30)))
        << tap.Messages();
    const Result back =
        Run({"vela-cli", "execute", "--pipe", tap.Name(), "--wait", "5", "{\"back\": 1}"});
    EXPECT_EQ(back.out, "{\"ok\": true, \"echo\": {\"back\": 1}}\n") << back.err;
    EXPECT_EQ(tap.Stop(), 0) << tap.Messages();
}

TEST_F(TapProcess, LosesNothingOfALargeRequestOrOfManyEvents) {
    Server upstream(*this, Pipe("Bulk"), {}, true);
    ASSERT_TRUE(upstream.Serving());
    Tap tap(Path("BulkTap"), upstream.Name(), Pipe("BulkTap"));
    ASSERT_TRUE(tap.Serving());

    const std::string large = "{\"blob\": \"" + std::string(4u << 20, 'x') + "\"}";
    const Result echoed = Run({"vela-cli", "execute", "--pipe", tap.Name()}, large + "\n");
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_TRUE(echoed.out == "{\"ok\": true, \"echo\": " + large + "}\n")
        << "a reply of " << echoed.out.size() << " bytes";

    const int events = 10000;
    ToolProcess listener({ToolPath("vela-cli"), "listen", "--pipe", tap.Name(), "--count",
                          std::to_string(events), "n"},
                         Path("listen.out"), Path("listen.err"));
    // Until the tap forwards the listener's events, a warm-up that it does not count.
    ASSERT_TRUE(vela_test::WaitFor(
        [&] {
            upstream.Process().Write("warm {}\n");
            return Contains(tap.Recording(), "\"event\": \"warm\"");
        },
        std::chrono::seconds(30)));
    std::string burst;
    for (int i = 1; i <= events; ++i) {
        burst += "n {\"i\": " + std::to_string(i) + "}\n";
    }
    upstream.Process().Write(burst);
    ASSERT_TRUE(listener.WaitFor(vela_test::Scaled(std::chrono::seconds(120))))
        << ReadFile(Path("listen.out")).size();
    EXPECT_EQ(listener.Status(), 0) << ReadFile(Path("listen.err"));
    const std::vector<std::string> got = Lines(ReadFile(Path("listen.out")));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(events));
    EXPECT_EQ(got.front(), "n {\"i\": 1}");
    EXPECT_EQ(got.back(), "n {\"i\": " + std::to_string(events) + "}");

#if !defined(_WIN32)
    // Ctrl-C in the middle of a burst: the recording ends with a whole line.
    upstream.Process().Write(burst);
    tap.Process().Signal(SIGINT);
    ASSERT_TRUE(tap.Process().WaitFor(vela_test::Scaled(std::chrono::seconds(30))));
    EXPECT_EQ(tap.Process().Status(), 0) << tap.Messages();
#else
    EXPECT_EQ(tap.Stop(), 0) << tap.Messages();
#endif
    const std::string recording = tap.Recording();
    EXPECT_GE(Count(recording, "\"event\": \"n\""), static_cast<std::size_t>(events));
    EXPECT_EQ(Count(recording, "{\\\"blob\\\": \\\"xxxxxxxx"), 2u) << "the request, and its reply";
    for (const std::string& line : Lines(recording)) {
        ASSERT_TRUE(line.rfind("{\"time\": \"", 0) == 0 && line.back() == '}') << line;
    }
    EXPECT_EQ(recording.back(), '\n');
}

TEST_F(TapProcess, ReportIsOnePageThatHoldsTheSessionAndLoadsNothing) {
    // Data that would end a script element early, and a line cut short.
    WriteFile(Path("session.jsonl"),
              "{\"time\": \"2026-01-31T12:00:00.000Z\", \"client\": 1, \"method\": \"Execute\", "
              "\"data\": \"</script><script>alert(1)</script>\", \"reply\": \"{}\", \"replyMs\": "
              "1.5}\n"
              "{\"time\": \"2026-01-31T12:00:00.100Z\", \"event\": \"tick\", \"data\": \"{}\", "
              "\"clients\": 1, \"client\": 1}\n"
              "{\"time\": \"2026-01-31T12:00:00.200Z\", \"event\": \"ti\n");
    const Result result = Run({"vela-cli", "report", Path("session.jsonl"), "-o", Path("s.html")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, Path("session.jsonl") + ":3: not a JSON object; left out"))
        << result.err;
    const std::string page = ReadFile(Path("s.html"));
    EXPECT_EQ(Count(page, "</script>"), 2u) << "the session's data ends no element";
    EXPECT_TRUE(Contains(page, "\\u003c/script>\\u003cscript>alert(1)"));
    EXPECT_TRUE(Contains(page, "\"event\": \"tick\""));
    for (const std::string outside : {"http:", "https:", "src=", "@import", "url("}) {
        EXPECT_FALSE(Contains(page, outside)) << outside;
    }
    EXPECT_TRUE(Contains(page, "default-src 'none'")) << "nothing may load from elsewhere";
}

}  // namespace
}  // namespace vela_tools_test
