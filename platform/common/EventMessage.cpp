/*
 * Writes an event as one JSON envelope and takes such an envelope apart again. The type is a JSON
 * string, escaped on the way out and unescaped on the way in, while the data is raw JSON text that
 * is copied byte for byte. Decode moves one TextCursor forward from token to token, and the
 * helpers above it leave that cursor just past what they accepted. When Decode returns false the
 * output strings are untouched, so a caller can reuse them from message to message.
 */
#include <VelaCore/Client/Pipes/EventMessage.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/TextCursor.h"
#include "common/Utf8.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

namespace {

// Opens the quoted type, whose closing quote is the first character of kMiddle.
constexpr char kHead[] = "{\"event\": \"";
constexpr char kMiddle[] = "\",\"data\": ";
constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The cursor moves only after all four digits prove good. Digits shift in from the right: 00e9
// builds up as 0, 0, 0xE, 0xE9.
bool ReadHex4(TextCursor& in, std::uint32_t& value) {
    if (in.end - in.at < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexValue(in.at[i]);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    in.at += 4;
    return true;
}

// Decodes the JSON string whose opening quote has been taken, up to and including its closing
// quote. Control characters must be escaped; a lone surrogate is an error.
bool ReadString(TextCursor& in, std::string& out) {
    while (in.at != in.end) {
        const char c = *in.at++;
        if (c == '"') {
            return true;
        }
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (in.at == in.end) {
            return false;
        }
        switch (*in.at++) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t code = 0;
                // A low surrogate cannot come first; it is taken only as the second half of a
                // pair, below.
                if (!ReadHex4(in, code) || (code >= 0xDC00 && code <= 0xDFFF)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!in.TakeWord("\\u") || !ReadHex4(in, low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8::Append(out, code);
                break;
            }
            default:
                return false;
        }
    }
    // The input ended before a closing quote.
    return false;
}

}  // namespace

// The data is not escaped or checked, so it must already be a JSON value for the result to be
// JSON. Type a"b with data 1 gives {"event": "a\"b","data": 1}.
Core::VelaString EventMessage::Encode(const Core::VelaString& eventType,
                                      const Core::VelaString& eventData) {
    std::string text(kHead);
    const char* type = eventType.c_str();
    for (std::size_t i = 0; i < eventType.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(type[i]);
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            default:
                if (c < 0x20) {
                    text += "\\u00";
                    text += kHex[c >> 4];
                    text += kHex[c & 0xF];
                } else {
                    text += static_cast<char>(c);
                }
        }
    }
    text += kMiddle;
    text.append(eventData.c_str(), eventData.length());
    text += '}';
    return Core::VelaString(text.data(), text.size());
}

bool EventMessage::Decode(const char* message, std::size_t length, Core::VelaString& eventType,
                          Core::VelaString& eventData) {
    if (message == nullptr) {
        return false;
    }
    TextCursor in{message, message + length};
    std::string type;
    // The common case is the exact form the servers write; white space between tokens is
    // allowed all the same.
    if (!in.Take('{') || !in.Take('"') || !in.TakeWord("event\"") || !in.Take(':') ||
        !in.Take('"')) {
        return false;
    }
    // Looks ahead without moving the cursor, so that ReadString can still start at the type's
    // first byte if an escape turns up.
    const char* plain = in.at;
    while (plain != in.end && *plain != '"' && *plain != '\\' &&
           static_cast<unsigned char>(*plain) >= 0x20) {
        ++plain;
    }
    const char* typeBegin = in.at;
    std::size_t typeLength = 0;
    if (plain != in.end && *plain == '"') {
        // No escapes: the type is the bytes as they stand.
        typeLength = static_cast<std::size_t>(plain - in.at);
        in.at = plain + 1;
    } else {
        // Also reached when the scan hit a control character or the end of the input, both of
        // which ReadString refuses.
        if (!ReadString(in, type)) {
            return false;
        }
        // Null marks a type that lies in the local string; its pointer is set further down.
        typeBegin = nullptr;
    }
    if (!in.Take(',') || !in.Take('"') || !in.TakeWord("data\"") || !in.Take(':')) {
        return false;
    }
    in.SkipSpace();
    // The data runs to the envelope's closing brace, the last character but for white space.
    const char* dataEnd = in.RawDataEnd();
    if (dataEnd == nullptr) {
        return false;
    }
    if (typeBegin == nullptr) {
        typeBegin = type.data();
        typeLength = type.size();
    }
    // Copied before either output changes, so running out of memory here leaves both as they were.
    Core::VelaString data(in.at, static_cast<std::size_t>(dataEnd - in.at));
    // A listener decodes into the same strings event after event, and the type seldom changes:
    // an equal type is kept instead of being made anew.
    if (eventType.length() != typeLength ||
        std::memcmp(eventType.c_str(), typeBegin, typeLength) != 0) {
        eventType = Core::VelaString(typeBegin, typeLength);
    }
    eventData = std::move(data);
    return true;
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
