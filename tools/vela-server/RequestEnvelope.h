#ifndef VELA_SERVER_REQUESTENVELOPE_H
#define VELA_SERVER_REQUESTENVELOPE_H

#include <string>

namespace vela_server {

// One request as a client sends it: {"method": "<name>","data": <data>}. The data is raw (the
// client does not escape it), so it is everything between the colon after "data" and the
// envelope's closing brace, JSON white space trimmed at both ends.
struct RequestEnvelope {
    std::string method;
    std::string data;

    // False when `message` is not of that form; white space between the tokens is allowed.
    static bool Parse(const std::string& message, RequestEnvelope& request);
};

}  // namespace vela_server

#endif
