// What vela-server --replay takes from a recording: the lines it reads, the exchange it answers
// with, the events each client gets, and data compared as JSON values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Json.h"
#include "Recording.h"
#include "Replay.h"

namespace {

using vela_server::Recording;
using vela_server::Replay;
using vela_tools::Json;
using Kind = Replay::Answer::Kind;

// `time` is only the seconds within a fixed minute, such as "01.000". An empty method and a null
// `reply` are written as JSON null, so a reply that is the empty string stays different from no
// reply at all.
std::string Exchange(const std::string& time, int client, const std::string& method,
                     const std::string& data, const char* reply) {
    return "{\"time\": \"2026-01-31T12:00:" + time + "Z\", \"client\": " + std::to_string(client) +
           ", \"method\": " + (method.empty() ? std::string("null") : Json::Quote(method)) +
           ", \"data\": " + Json::Quote(data) +
           ", \"reply\": " + (reply ? Json::Quote(reply) : std::string("null")) + "}\n";
}

// With `client` left at 0 the line names no client, which is how the tests write an event whose
// owner has to be worked out from the registrations before it.
std::string Event(const std::string& time, const std::string& type, int client = 0) {
    return "{\"time\": \"2026-01-31T12:00:" + time + "Z\", \"event\": " + Json::Quote(type) +
           ", \"data\": \"{}\", \"clients\": 1" +
           (client > 0 ? ", \"client\": " + std::to_string(client) : std::string()) + "}\n";
}

Recording Parsed(const std::string& text) {
    Recording recording;
    std::string error;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is reported here
    // and the test goes on with what was read.
    EXPECT_TRUE(recording.Parse(text, "rec", error)) << error;
    return recording;
}

TEST(JsonCanonical, SameValueSameFormWhateverTheKeyOrderAndWhiteSpace) {
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"{\"a\":1,\"b\":[true,null]}", " { \"b\" : [ true , null ] ,\n\"a\" : 1 } ", true},
        {"{\"x\":{\"d\":1,\"c\":2}}", "{\"x\":{\"c\":2,\"d\":1}}", true},
        {"\"A\\u00e9\"", "\"Aé\"", true},     // one character, two spellings
        {"[1,2]", "[2,1]", false},            // arrays keep their order
        {"{\"a\":1}", "{\"a\":1.0}", false},  // numbers compare as written
        {"{\"a\":\"1\"}", "{\"a\":1}", false},
    };
    for (const auto& c : cases) {
        std::string a;
        std::string b;
        ASSERT_TRUE(Json::Canonical(c.a, a)) << c.a;
        ASSERT_TRUE(Json::Canonical(c.b, b)) << c.b;
        EXPECT_EQ(a == b, c.same) << a << " / " << b;
    }
    std::string form;
    // The last text is well-formed JSON, refused for its 300 levels of nesting: the canonical form
    // has a depth limit. The others break the grammar, among them an unquoted key, a trailing
    // comma and an unknown escape.
    const std::string bads[] = {"",
                                "{",
                                "{\"a\":1}x",
                                "{a:1}",
                                "[1,]",
                                "\"\\x\"",
                                std::string(300, '[') + std::string(300, ']')};
    for (const std::string& bad : bads) {
        EXPECT_FALSE(Json::Canonical(bad, form)) << bad;
    }
}

TEST(RecordingFile, ReadsTimesAndRefusesLinesThatAreNoneOfItsOwn) {
    long long ms = 0;
    ASSERT_TRUE(Recording::ParseTime("1970-01-02T00:00:01.250Z", ms));
    // Times are milliseconds since the Unix epoch: one day is 86400000, and 1.250 s more gives
    // 86401250.
    EXPECT_EQ(ms, 86401250);
    ASSERT_TRUE(Recording::ParseTime("2026-01-31T12:00:00Z", ms));
    EXPECT_EQ(ms, 1769860800000);
    // The fraction may be missing, as in the case above, but a single digit is refused. So are a
    // blank in place of the T, month 13 and a time without its Z.
    for (const char* bad : {"2026-01-31 12:00:00Z", "2026-13-01T00:00:00Z", "2026-01-31T12:00:00",
                            "2026-01-31T12:00:00.1Z"}) {
        EXPECT_FALSE(Recording::ParseTime(bad, ms)) << bad;
    }
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"{\"time\": \"2026-01-31T12:00:00Z\", \"client\": 1, \"method\": \"Exe",
         "rec:2: not a JSON object"},
        {"{\"client\": 1, \"method\": \"Execute\", \"data\": \"\", \"reply\": null}",
         "rec:2: no \"time\""},
        {"{\"time\": \"2026-01-31T12:00:00Z\", \"method\": \"Execute\", \"data\": \"\"}",
         "rec:2: an exchange wants"},
        {"{\"time\": \"2026-01-31T12:00:00Z\", \"data\": \"\"}", "rec:2: neither an exchange"},
    };
    for (const auto& c : cases) {
        Recording recording;
        std::string error;
        // A good event goes first, so the bad line is the second and the message has to say
        // "rec:2". One bad line refuses the recording although the line before it was readable.
        EXPECT_FALSE(recording.Parse(Event("00.000", "ok") + c.line + "\n", "rec", error));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

TEST(ReplayAnswers, TheFirstUnusedExchangeOfTheSameMethodAndData) {
    const Recording recording = Parsed(Exchange("00.000", 1, "RegisterClient", "{}", "{\"id\":1}") +
                                       Exchange("00.100", 1, "Execute", "{\"n\": 1}", "first") +
                                       Exchange("00.200", 1, "Execute", "{\"n\": 1}", "second") +
                                       Exchange("00.300", 1, "Execute", "{\"lost\": 1}", nullptr) +
                                       Exchange("00.350", 1, "", "not an envelope", "refused") +
                                       Exchange("00.400", 1, "DeRegisterClient", "{}", nullptr));
    Replay replay(recording, Replay::Match::Exact);
    // The steps share one replay and each match uses up an exchange, so their order is part of the
    // test. The two misses after "first" must leave "second" unused for the step that follows
    // them. An exchange recorded without a reply is answered with Close for Execute but with
    // NoReply for DeRegisterClient.
    const struct {
        bool envelope;
        std::string method;
        std::string data;
        Kind kind;
        std::string reply;
    } steps[] = {
        {true, "Execute", "{\"n\": 1}", Kind::Reply, "first"},
        {true, "Execute", "{\"n\":1}", Kind::Miss, ""},          // exact: other bytes, no match
        {true, "RegisterClient", "{\"n\": 1}", Kind::Miss, ""},  // the method counts too
        {true, "Execute", "{\"n\": 1}", Kind::Reply, "second"},
        {true, "Execute", "{\"n\": 1}", Kind::Miss, ""},      // each exchange is used once
        {true, "Execute", "{\"lost\": 1}", Kind::Close, ""},  // recorded without a reply
        {false, "", "not an envelope", Kind::Reply, "refused"},
        {true, "DeRegisterClient", "{}", Kind::NoReply, ""},
    };
    for (const auto& step : steps) {
        const Replay::Answer answer = replay.Take(step.envelope, step.method, step.data);
        EXPECT_EQ(answer.kind, step.kind) << step.method << " " << step.data;
        EXPECT_EQ(answer.reply, step.reply) << step.method << " " << step.data;
    }

    // What has been used is kept by each Replay, not by the recording: this second one answers
    // "first" again. Comparing as JSON values ignores the blanks around and inside the data, and
    // data that is not JSON is simply a miss.
    Replay json(recording, Replay::Match::Json);
    EXPECT_EQ(json.Take(true, "Execute", " {\"n\":1} ").reply, "first");
    EXPECT_EQ(json.Take(true, "Execute", "not json").kind, Kind::Miss);
}

TEST(ReplayEvents, EachClientGetsItsRecordedClientsEventsAtTheirOffsets) {
    // Client 2 registers second; its listener's events name it. The last two lines are a
    // server's own log: no client named, so they are the last registered client's.
    const Recording recording = Parsed(
        Event("00.000", "early") + Exchange("01.000", 1, "RegisterClient", "{\"a\":1}", "a") +
        Exchange("02.000", 2, "RegisterClient", "{\"b\":1}", "b") + Event("02.500", "one", 1) +
        Event("03.000", "two", 2) + Event("03.250", "three", 1) + Event("04.000", "four"));
    Replay replay(recording, Replay::Match::Exact);
    // "early" comes before any registration, so it belongs to no client and is kept apart from the
    // events that Register hands out.
    ASSERT_EQ(replay.Unowned().size(), 1u);
    EXPECT_EQ(replay.Unowned()[0].type, "early");

    // The clients register in the opposite order to the recording. The match by data, not the
    // order of arrival, has to tell which recorded client this one stands for.
    const Replay::Answer second = replay.Take(true, "RegisterClient", "{\"b\":1}");
    EXPECT_EQ(second.recordedClient, 2);
    const std::vector<Replay::Push> two = replay.Register(second.recordedClient);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].type, "two");
    // Offsets count from the recorded client's own registration, not from the start of the
    // recording. Client 2 registered at 02.000, so "two" at 03.000 is due after 1000 ms and "four"
    // at 04.000 after 2000 ms.
    EXPECT_EQ(two[0].offsetMs, 1000);
    EXPECT_EQ(two[1].type, "four");
    EXPECT_EQ(two[1].offsetMs, 2000);

    // A registration that matched none takes the first recorded client still free.
    const std::vector<Replay::Push> one = replay.Register(0);
    // Client 2 is already taken, so 0 leads to client 1, which registered at 01.000: "one" at
    // 02.500 gives 1500 ms and "three" at 03.250 gives 2250 ms. "four" is not among them, because
    // it went to client 2.
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].type, "one");
    EXPECT_EQ(one[0].offsetMs, 1500);
    EXPECT_EQ(one[1].offsetMs, 2250);
    EXPECT_TRUE(replay.Register(1).empty()) << "each recorded client's events are given once";
}

}  // namespace
