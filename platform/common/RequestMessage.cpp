/*
 * Builds and parses the request envelope, a fixed frame around a method name and raw data. PartsOf
 * lays the text out as five pieces, Encode copies those same pieces into one string, and Decode
 * walks a received message with a TextCursor, taking the tokens in that one order. The data passes
 * through unparsed both ways.
 */
#include <VelaCore/Client/Pipes/RequestMessage.h>

#include <cstring>
#include <utility>

#include "common/TextCursor.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

RequestMessage::Parts RequestMessage::PartsOf(const char* method, std::size_t methodLength,
                                              const char* data, std::size_t dataLength) noexcept {
    static constexpr char kHead[] = "{\"method\": \"";
    static constexpr char kMiddle[] = "\",\"data\": ";
    // Each sizeof less 1 leaves out the literal's NUL. For method Ping and data {} the lengths are
    // 12 + 4 + 10 + 2 + 1 = 29 bytes.
    return Parts{{{kHead, sizeof kHead - 1},
                  {method, methodLength},
                  {kMiddle, sizeof kMiddle - 1},
                  {data, dataLength},
                  {"}", 1}}};
}

Core::VelaString RequestMessage::Encode(const char* method, const char* data,
                                        std::size_t dataLength) {
    const Parts parts = PartsOf(method, std::strlen(method), data, dataLength);
    std::size_t length = 0;
    for (const Communication::Pipes::Utils::MessagePart& piece : parts.part) {
        length += piece.length;
    }
    char* into = nullptr;
    Core::VelaString message = Core::VelaString::WithBuffer(length, into);
    for (const Communication::Pipes::Utils::MessagePart& piece : parts.part) {
        // An empty piece may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (piece.length != 0) {
            std::memcpy(into, piece.data, piece.length);
            into += piece.length;
        }
    }
    return message;
}

bool RequestMessage::Decode(const char* message, std::size_t length, Core::VelaString& method,
                            Core::VelaString& data) {
    if (message == nullptr) {
        return false;
    }
    TextCursor in{message, message + length};
    if (!in.Take('{') || !in.Take('"') || !in.TakeWord("method\"") || !in.Take(':') ||
        !in.Take('"')) {
        return false;
    }
    // Method names are plain words; an escape or control byte makes this no request of ours.
    const char* const nameBegin = in.at;
    while (in.at != in.end && *in.at != '"') {
        if (*in.at == '\\' || static_cast<unsigned char>(*in.at) < 0x20) {
            return false;
        }
        ++in.at;
    }
    if (in.at == in.end) {
        return false;
    }
    const char* const nameEnd = in.at++;
    if (!in.Take(',') || !in.Take('"') || !in.TakeWord("data\"") || !in.Take(':')) {
        return false;
    }
    in.SkipSpace();
    // Searched from the end, so braces inside the data do not matter. Data may be empty: with
    // nothing before the closing brace, dataEnd equals in.at.
    const char* const dataEnd = in.RawDataEnd();
    if (dataEnd == nullptr) {
        return false;
    }
    // Both allocations come before either output changes, so one that throws leaves both as they
    // were.
    Core::VelaString name(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin));
    data = Core::VelaString(in.at, static_cast<std::size_t>(dataEnd - in.at));
    method = std::move(name);
    return true;
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
