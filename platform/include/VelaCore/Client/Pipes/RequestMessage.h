#ifndef VELACORE_CLIENT_PIPES_REQUESTMESSAGE_H
#define VELACORE_CLIENT_PIPES_REQUESTMESSAGE_H

#include <cstddef>

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

// The text of one request on a request pipe: {"method": "<method>","data": <data>}. For servers
// and tools; the SDK's proxies write the same form themselves.
class VELACORE_API RequestMessage {
public:
    // The message for a request: the method as it stands (a plain word: no quote, backslash or
    // control byte), the data raw, as a client sends it.
    static Core::VelaString Encode(const char* method, const char* data, std::size_t dataLength);
    // Splits a message into its method and its raw data: everything between the colon after
    // "data" and the envelope's closing brace, JSON white space removed at both ends. White
    // space between the tokens is allowed. Returns false, leaving both outputs unchanged, when
    // the message is not of that form or the method is not a plain word.
    static bool Decode(const char* message, std::size_t length, Core::VelaString& method,
                       Core::VelaString& data);
};

}  // namespace Corvane::Wexel::Vela::Client::Pipes

#endif
