#ifndef VELA_TOOLS_JSON_H
#define VELA_TOOLS_JSON_H

// The little JSON the tools need: quoting raw bytes for their logs, a look at the top level of a
// reply, the lines of an exchange log, and a form of a value that compares as the value does.

#include <string>
#include <string_view>
#include <vector>

namespace vela_tools {

class Json {
public:
    // `text` as a JSON string: quotes, backslashes and control bytes escaped, other bytes
    // (UTF-8 included) as they are.
    static std::string Quote(const std::string& text);
    // The same, appended to `out`.
    static void AppendQuoted(std::string& out, std::string_view text);

    // True when `reply` is a JSON object whose top level has "ok": false or an "error" member:
    // the form in which a server reports that it refused a request.
    static bool IsErrorReply(const std::string& reply);

    // The current time as UTC text with milliseconds, 2026-01-31T12:00:00.123Z.
    static std::string Now();

    // `text` as one JSON value written canonically: without white space, each object's members
    // sorted by name, strings with one escape for each character, numbers as written. Two texts
    // of the same value give the same form, whatever their key order and white space. False
    // when `text` is not one JSON value (or nests deeper than 256 levels).
    static bool Canonical(const std::string& text, std::string& canonical);

    // One member of an object read by ReadFlatObject.
    struct Member {
        enum class Kind { String, Number, Boolean, Null, Nested };
        std::string name;
        Kind kind = Kind::Null;
        // A string's decoded UTF-8 text; a number, literal or nested value as written.
        std::string text;
    };
    // Reads `text` as one JSON object (an exchange log's line) into its members, in order. False
    // when it is not one.
    static bool ReadFlatObject(const std::string& text, std::vector<Member>& members);
    // The first member named `name`; null when there is none.
    static const Member* Find(const std::vector<Member>& members, const std::string& name);
};

}  // namespace vela_tools

#endif
