#ifndef VELACORE_CLIENT_PIPES_EVENTMESSAGE_H
#define VELACORE_CLIENT_PIPES_EVENTMESSAGE_H

#include <cstddef>

#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

// The text of one message on an event pipe: {"event": "<type>","data": <data>}.
class VELACORE_API EventMessage {
public:
    // The message for an event: the type as a JSON string (escaped), the data raw.
    static Core::VelaString Encode(const Core::VelaString& eventType,
                                   const Core::VelaString& eventData);
    // Splits a message into its type (JSON string decoded to UTF-8) and its raw data (leading
    // and trailing JSON white space removed). Returns false, leaving both outputs unchanged,
    // when the message is not of that form.
    static bool Decode(const char* message, std::size_t length, Core::VelaString& eventType,
                       Core::VelaString& eventData);
};

}  // namespace Corvane::Wexel::Vela::Client::Pipes

#endif
