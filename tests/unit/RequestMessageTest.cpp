// The text of request messages: what servers accept from clients, and what they write in tests
// and benchmarks.

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::RequestMessage;
using Corvane::Wexel::Vela::Core::VelaString;
using vela_test::Text;

// The data is taken as raw text, not parsed as JSON: it runs from the colon to the last brace in
// the message, with the blanks around it dropped. So {"method": "Execute","data": {} gives the
// data "{", because the final brace closes the envelope, and a brace inside a quoted string does
// not end the data early.
TEST(RequestMessage, DecodesTheRawDataUpToTheClosingBrace) {
    const struct {
        const char* message;
        const char* method;  // null: not an envelope
        const char* data;
    } cases[] = {
        {"{\"method\": \"Execute\",\"data\": {\"a\":1}}", "Execute", "{\"a\":1}"},
        {"{\"method\": \"DeRegisterClient\",\"data\": }", "DeRegisterClient", ""},
        {" { \"method\" : \"Execute\" , \"data\" :  \"x\\\"}\"  } \n", "Execute", "\"x\\\"}\""},
        {"{\"method\": \"Execute\",\"data\": a\"b\\c}", "Execute", "a\"b\\c"},
        {"{\"method\": \"Execute\",\"data\": {}", "Execute", "{"},
        {"{\"method\": \"Execute\",\"data\": 1", nullptr, nullptr},
        {"{\"method\": \"Exe\\\"cute\",\"data\": 1}", nullptr, nullptr},
        {"{\"methods\": \"Execute\",\"data\": 1}", nullptr, nullptr},
        {"{\"method\": \"Execute\" \"data\": 1}", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The marker tells an output left alone from one that was cleared: data may rightly decode
        // to an empty string, as in the DeRegisterClient case.
        VelaString method("before"), data("before");
        const bool parsed = RequestMessage::Decode(c.message, std::strlen(c.message), method, data);
        EXPECT_EQ(parsed, c.method != nullptr) << c.message;
        // A message that is not a request leaves both outputs as they were.
        EXPECT_EQ(c.method ? c.method : "before", Text(method)) << c.message;
        EXPECT_EQ(c.data ? c.data : "before", Text(data)) << c.message;
    }
}

TEST(RequestMessage, EncodedRequestsDecodeToWhatWasEncoded) {
    // Encode puts the data in without escaping, so the round trip must hold for data that is
    // empty, has a brace inside a string, is not valid JSON, or is long.
    for (const std::string& data : {std::string(""), std::string("{\"a\": [1, \"}\"]}"),
                                    std::string("raw \" text"), std::string(100000, 'x')}) {
        const VelaString message = RequestMessage::Encode("Execute", data.data(), data.size());
        VelaString method, decoded;
        // Stops at the first failure, since the outputs mean nothing when Decode returns false.
        ASSERT_TRUE(RequestMessage::Decode(message.c_str(), message.length(), method, decoded));
        EXPECT_EQ("Execute", Text(method));
        EXPECT_EQ(data, Text(decoded));
    }
    // The form the SDK's proxies write, byte for byte.
    EXPECT_EQ("{\"method\": \"Execute\",\"data\": 7}",
              Text(RequestMessage::Encode("Execute", "7", 1)));
}

}  // namespace
