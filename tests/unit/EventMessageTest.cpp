// The text of event messages: what the listener accepts, what it drops, and what servers write.

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <gtest/gtest.h>

#include <string>

#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Core::VelaString;

using vela_test::Text;

// Feeds literal messages to EventMessage::Decode and checks the type and data it yields, then
// feeds the output of Encode back to Decode so that the two must agree. The envelope is fixed:
// event first, data second, one closing brace. The type is unescaped as a JSON string, while the
// data is raw text that need not be JSON. A rejected message must leave both output strings as
// they were.
TEST(EventMessage, DecodesTheEnvelope) {
    struct Case {
        std::string message;
        std::string type;
        std::string data;
    } cases[] = {
        {R"({"event": "Saved","data": {"id":1}})", "Saved", R"({"id":1})"},
        {"{ \"event\" :\t\"A\" ,\n\"data\"  :  [1, 2] \r\n}\n", "A", "[1, 2]"},
        {R"({"event": "","data": null})", "", "null"},
        {R"({"event": "x","data": })", "x", ""},
        {R"({"event": "x","data": {"nested":{"deep":{}}}})", "x", R"({"nested":{"deep":{}}})"},
        {R"({"event": "x","data": not json, "event": "y"})", "x", R"(not json, "event": "y")"},
        {R"({"event": "q\"b\\s\/\b\f\n\r\t","data": 0})", "q\"b\\s/\b\f\n\r\t", "0"},
        {R"({"event": "\u00e9\u20ac\ud83d\ude00","data": 0})",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "0"},
        {R"({"event": "caf\u00E9 \u0041","data": 0})", "caf\xc3\xa9 A", "0"},
        {R"({"event": "nul\u0000in","data": 0})", std::string("nul\0in", 6), "0"},
        {"{\"event\": \"raw \xc3\xa9\",\"data\": 0}", "raw \xc3\xa9", "0"},
    };
    // Decoded into the same strings case after case, as a listener does: a type equal to the
    // one before, or a different one, must come out right either way.
    VelaString type, data;
    for (const Case& c : cases) {
        // Stops the test on a refusal, because the outputs would still hold the previous case's
        // strings and the comparisons below would mean nothing.
        ASSERT_TRUE(EventMessage::Decode(c.message.data(), c.message.size(), type, data))
            << c.message;
        EXPECT_EQ(c.type, Text(type)) << c.message;
        // Data ends before the envelope's last brace and loses the white space around it: "[1, 2]
        // \r\n}\n" gives "[1, 2]".
        EXPECT_EQ(c.data, Text(data)) << c.message;
    }
}

TEST(EventMessage, RejectsOtherFormsAndLeavesTheOutputs) {
    const std::string cases[] = {
        "",
        "{}",
        R"({"event": "x"})",
        R"({"event": "x","data": 1)",
        R"({"event": "x","data": 1} trailing)",
        R"({"data": 1,"event": "x"})",
        R"({"method": "x","data": 1})",
        R"({"event": x,"data": 1})",
        R"({"event": "unterminated,"data": 1})",
        R"({"event": "bad\escape","data": 1})",
        R"({"event": "\u12","data": 1})",
        R"({"event": "\ud83d alone","data": 1})",
        R"({"event": "\ude00","data": 1})",
        R"({"event": "\ud83d\u0041","data": 1})",
        "{\"event\": \"tab\there\",\"data\": 1}",
        R"({"event" "x","data": 1})",
        R"({"event": "x" "data": 1})",
        R"({"event": "x","data" 1})",
        R"({"Event": "x","data": 1})",
        R"(["event", "x"])",
    };
    for (const std::string& message : cases) {
        // Non-empty start values reveal a decoder that clears or fills its outputs before it has
        // accepted the whole message. In the case where the colon after "data" is missing, the
        // type "x" is well formed, yet it must not be stored.
        VelaString type("kept type");
        VelaString data("kept data");
        EXPECT_FALSE(EventMessage::Decode(message.data(), message.size(), type, data)) << message;
        EXPECT_EQ("kept type", Text(type)) << message;
        EXPECT_EQ("kept data", Text(data)) << message;
    }
    VelaString type, data;
    EXPECT_FALSE(EventMessage::Decode(nullptr, 5, type, data));
    // The length decides, not a NUL: a message cut inside its envelope is rejected.
    const std::string whole = R"({"event": "x","data": 1})";
    // Passes 23 of the 24 characters. The closing brace still follows in memory, so reading one
    // character too far would wrongly accept the message.
    EXPECT_FALSE(EventMessage::Decode(whole.data(), whole.size() - 1, type, data));
}

TEST(EventMessage, EncodedTypesComeBackByteForByte) {
    const std::string types[] = {
        "plain",
        "",
        "quote\" back\\slash /",
        "\n\r\t\b\f",
        std::string("\x01\x1f\x7f\0z", 5),
        "\xc3\xa9\xf0\x9f\x98\x80",
    };
    for (const std::string& type : types) {
        // The explicit length keeps the NUL at index 3 of the five-byte case; a plain C string
        // would end there.
        const VelaString message =
            EventMessage::Encode(VelaString(type.data(), type.size()), "{\"k\": [1]}");
        VelaString decodedType, decodedData;
        ASSERT_TRUE(
            EventMessage::Decode(message.c_str(), message.length(), decodedType, decodedData))
            << Text(message);
        EXPECT_EQ(type, Text(decodedType));
        EXPECT_EQ("{\"k\": [1]}", Text(decodedData));
    }
    // Pins the exact text written, with a space after each colon and none after the comma. The
    // round trips above would pass with other spacing too.
    EXPECT_EQ(R"({"event": "A\"B","data": 7})", Text(EventMessage::Encode("A\"B", "7")));
}

}  // namespace
