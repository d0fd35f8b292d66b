// The event-message decoder: no input crashes it; what it decodes encodes and decodes back to
// the same event; and its decoding of the event type agrees with a JSON library's decoding of
// the same string token.

#include <VelaCore/Client/Pipes/EventMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Core::VelaString;

namespace {

std::string Text(const VelaString& s) {
    return std::string(s.c_str(), s.length());
}

bool HasByteAbove127(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The input as a whole message.
    VelaString type("unchanged"), eventData("unchanged");
    if (EventMessage::Decode(input.data(), input.size(), type, eventData)) {
        const VelaString again = EventMessage::Encode(type, eventData);
        VelaString type2, data2;
        FUZZ_CHECK(EventMessage::Decode(again.c_str(), again.length(), type2, data2));
        FUZZ_CHECK(Text(type2) == Text(type) && Text(data2) == Text(eventData));
    } else {
        FUZZ_CHECK(Text(type) == "unchanged" && Text(eventData) == "unchanged");
    }

    // The input as the type's string token, against the oracle. The oracle reads a NUL as the
    // end of its input, skips a leading byte-order mark and checks UTF-8, which the decoder
    // leaves to the server: the comparison takes the input up to its first NUL, and none is
    // made for a byte-order mark or for tokens with bytes above 127 that the oracle refuses.
    const std::string token = input.substr(0, input.find('\0'));
    if (token.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return 0;
    }
    const std::string message = "{\"event\": " + token + ",\"data\": 0}";
    VelaString decodedType, decodedData;
    const bool decoded =
        EventMessage::Decode(message.data(), message.size(), decodedType, decodedData);
    const nlohmann::json oracle = nlohmann::json::parse(token, nullptr, false);
    if (!oracle.is_discarded() && oracle.is_string()) {
        FUZZ_CHECK(decoded);
        FUZZ_CHECK(Text(decodedType) == oracle.get<std::string>());
        FUZZ_CHECK(Text(decodedData) == "0");
    } else if (decoded) {
        // The input goes on past a valid token (the rest then reads as more of the envelope):
        // that token, up to its first unescaped closing quote, must decode to the same text.
        std::size_t at = token.find('"');
        std::size_t end = at + 1;
        while (end < token.size() && token[end] != '"') {
            end += token[end] == '\\' ? 2 : 1;
        }
        FUZZ_CHECK(at != std::string::npos && end < token.size());
        const std::string prefix = token.substr(0, end + 1);
        if (!HasByteAbove127(prefix)) {
            const nlohmann::json taken = nlohmann::json::parse(prefix, nullptr, false);
            FUZZ_CHECK(!taken.is_discarded() && taken.is_string());
            FUZZ_CHECK(Text(decodedType) == taken.get<std::string>());
        }
    }
    return 0;
}
