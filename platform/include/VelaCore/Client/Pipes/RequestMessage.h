#ifndef VELACORE_CLIENT_PIPES_REQUESTMESSAGE_H
#define VELACORE_CLIENT_PIPES_REQUESTMESSAGE_H

#include <cstddef>

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

// The text of one request on a request pipe: {"method": "<method>","data": <data>}. The one
// place that knows the form: the SDK's connection sends the pieces of PartsOf, servers and tools
// use Encode and Decode.
class VELACORE_API RequestMessage {
public:
    // The request's pieces in order, pointing into `method` and `data`: what Encode joins, and
    // what a client hands to Utils::SendMessageParts to send the request without joining it.
    struct Parts {
        static constexpr std::size_t kCount = 5;
        Communication::Pipes::Utils::MessagePart part[kCount];
    };
    // The pieces for `methodLength` bytes of `method` (a plain word: no quote, backslash or
    // control byte) and `dataLength` bytes of `data`, raw. Never fails; copies nothing.
    static Parts PartsOf(const char* method, std::size_t methodLength, const char* data,
                         std::size_t dataLength) noexcept;
    // The message for a request: the NUL-terminated method as it stands, the data raw, as a
    // client sends it.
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
