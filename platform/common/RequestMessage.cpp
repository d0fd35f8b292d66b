#include <VelaCore/Client/Pipes/RequestMessage.h>

#include <cstring>
#include <string>

#include "common/TextCursor.h"

namespace Corvane::Wexel::Vela::Client::Pipes {

Core::VelaString RequestMessage::Encode(const char* method, const char* data,
                                        std::size_t dataLength) {
    static constexpr char kHead[] = "{\"method\": \"";
    static constexpr char kMiddle[] = "\",\"data\": ";
    const std::size_t methodLength = std::strlen(method);
    std::string text;
    text.reserve(sizeof kHead + methodLength + sizeof kMiddle + dataLength);
    text.append(kHead).append(method, methodLength).append(kMiddle).append(data, dataLength);
    text += '}';
    return Core::VelaString(text.data(), text.size());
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
    const char* const dataEnd = in.RawDataEnd();
    if (dataEnd == nullptr) {
        return false;
    }
    Core::VelaString name(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin));
    data = Core::VelaString(in.at, static_cast<std::size_t>(dataEnd - in.at));
    method = std::move(name);
    return true;
}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
