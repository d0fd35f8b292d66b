/*
 * Has the client library's own RequestMessage decoder split a message, then copies method and data
 * into standard strings.
 */
#include "RequestEnvelope.h"

#include <VelaCore/Client/Pipes/RequestMessage.h>

namespace vela_server {

bool RequestEnvelope::Parse(const std::string& message, RequestEnvelope& request) {
    Corvane::Wexel::Vela::Core::VelaString method;
    Corvane::Wexel::Vela::Core::VelaString data;
    if (!Corvane::Wexel::Vela::Client::Pipes::RequestMessage::Decode(message.data(), message.size(),
                                                                     method, data)) {
        return false;
    }
    // Copying by length keeps a zero byte inside the text. A failed decode leaves request
    // untouched.
    request.method.assign(method.c_str(), method.length());
    request.data.assign(data.c_str(), data.length());
    return true;
}

}  // namespace vela_server
