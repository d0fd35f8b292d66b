#ifndef VELA_TOOLS_JSON_H
#define VELA_TOOLS_JSON_H

// The little JSON the tools need: quoting raw bytes for their logs, and a look at the top level
// of a reply. Requests and replies themselves are never parsed beyond that.

#include <string>

namespace vela_tools {

class Json {
public:
    // `text` as a JSON string: quotes, backslashes and control bytes escaped, other bytes
    // (UTF-8 included) as they are.
    static std::string Quote(const std::string& text);

    // True when `reply` is a JSON object whose top level has "ok": false or an "error" member:
    // the form in which a server reports that it refused a request.
    static bool IsErrorReply(const std::string& reply);

    // The current time as UTC text with milliseconds, 2026-01-31T12:00:00.123Z.
    static std::string Now();
};

}  // namespace vela_tools

#endif
