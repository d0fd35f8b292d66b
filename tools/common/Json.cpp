#include "Json.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "JsonScanner.h"

namespace vela_tools {

std::string Json::Quote(const std::string& text) {
    std::string out;
    AppendQuoted(out, text);
    return out;
}

void Json::AppendQuoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    // The bytes that a JSON string cannot hold as they are: a table, so that the long runs of
    // plain bytes in a large request cost a lookup each.
    static const auto escaped = [] {
        std::array<bool, 256> table{};
        for (int byte = 0; byte < 0x20; ++byte) {
            table[byte] = true;
        }
        table['"'] = table['\\'] = table[0x7f] = true;
        return table;
    }();
    if (out.capacity() < out.size() + text.size() + 2) {
        out.reserve(std::max(out.size() + text.size() + 2, out.capacity() * 2));
    }
    out += '"';
    std::size_t run = 0;  // the start of the bytes that need no escape, appended at once
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (!escaped[byte]) {
            continue;
        }
        out.append(text.data() + run, at - run);
        run = at + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

namespace {

// Reads a reply as one JSON text and keeps only what its top level says. Nesting is followed
// with a bit a level, never a tree of values: a reply of 4 MiB of "[" costs 512 KiB, not the
// hundreds of MiB that a document of it takes.
class TopLevelReader {
public:
    // A NUL byte ends the text, as JSON libraries read it too.
    explicit TopLevelReader(const std::string& text)
        : in_(text.data(), text.data() + std::strlen(text.c_str())) {}

    // False when the text is not one JSON value; else the facts below hold.
    bool Read();

    bool object = false;    // the top level is an object
    bool hasError = false;  // ... with an "error" member
    bool okFalse = false;   // ... whose last "ok" member is false

private:
    // A key and its ':' inside the innermost object.
    bool Member();

    JsonScanner in_;
    std::vector<bool> arrays_;  // the open containers, innermost last: true for an array
    bool okKey_ = false;        // the member being read is the top level's "ok"
};

bool TopLevelReader::Member() {
    in_.SkipBlanks();
    if (in_.AtEnd() || in_.Peek() != '"') {
        return false;
    }
    const bool top = arrays_.size() == 1;
    std::string name;
    // Only the names "ok" and "error" matter: a few bytes of each name are enough.
    if (!in_.String(top ? &name : nullptr, 8) || !in_.Take(':')) {
        return false;
    }
    if (top) {
        hasError = hasError || name == "error";
        okKey_ = name == "ok";
    }
    return true;
}

bool TopLevelReader::Read() {
    // A byte-order mark before the text is allowed, as JSON libraries allow it.
    JsonScanner bom = in_;
    if (bom.Literal("\xef\xbb\xbf")) {
        in_ = bom;
    }
    bool expectValue = true;
    for (;;) {
        in_.SkipBlanks();
        if (expectValue) {
            if (in_.AtEnd()) {
                return false;
            }
            const bool member = arrays_.size() == 1 && !arrays_.back();
            const bool ok = member && okKey_;
            bool isFalse = false;
            switch (in_.Peek()) {
                case '{':
                case '[': {
                    const bool array = in_.Peek() == '[';
                    in_.Skip();
                    if (arrays_.empty()) {
                        object = !array;
                    }
                    arrays_.push_back(array);
                    if (ok) {
                        okFalse = false;  // "ok" holds an object or an array, not false
                    }
                    if (in_.Take(array ? ']' : '}')) {
                        arrays_.pop_back();
                        expectValue = false;
                    } else if (!array && !Member()) {
                        return false;
                    }
                    continue;
                }
                case '"':
                    if (!in_.String(nullptr)) {
                        return false;
                    }
                    break;
                case 't':
                    if (!in_.Literal("true")) {
                        return false;
                    }
                    break;
                case 'f':
                    if (!in_.Literal("false")) {
                        return false;
                    }
                    isFalse = true;
                    break;
                case 'n':
                    if (!in_.Literal("null")) {
                        return false;
                    }
                    break;
                default:
                    if (!in_.Number()) {
                        return false;
                    }
            }
            if (ok) {
                okFalse = isFalse;
            }
            expectValue = false;
            continue;
        }
        if (arrays_.empty()) {
            return in_.AtEnd();  // one value, and nothing after it but blanks
        }
        if (in_.AtEnd()) {
            return false;
        }
        const bool array = arrays_.back();
        if (in_.Peek() == ',') {
            in_.Skip();
            if (!array && !Member()) {
                return false;
            }
            expectValue = true;
        } else if (in_.Peek() == (array ? ']' : '}')) {
            in_.Skip();
            arrays_.pop_back();
        } else {
            return false;
        }
    }
}

// Writes the canonical form of the value at the cursor to `out`: no white space, the members of
// each object sorted by name (a stable sort: members of one name keep their order), strings
// quoted anew from their decoded text, numbers and literals as written. Recursive, so bounded in
// depth: deeper values are not read (false), and compare byte for byte instead.
constexpr int kMaxCanonicalDepth = 256;

bool CanonicalValue(JsonScanner& in, std::string& out, int depth) {
    if (depth > kMaxCanonicalDepth) {
        return false;
    }
    in.SkipBlanks();
    if (in.AtEnd()) {
        return false;
    }
    const char* start = in.At();
    switch (in.Peek()) {
        case '{': {
            in.Skip();
            std::vector<std::pair<std::string, std::string>> members;
            if (!in.Take('}')) {
                do {
                    in.SkipBlanks();
                    std::string name;
                    std::string value;
                    if (in.AtEnd() || in.Peek() != '"' || !in.String(&name) || !in.Take(':') ||
                        !CanonicalValue(in, value, depth + 1)) {
                        return false;
                    }
                    members.emplace_back(std::move(name), std::move(value));
                } while (in.Take(','));
                if (!in.Take('}')) {
                    return false;
                }
            }
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                out += i == 0 ? "" : ",";
                out += Json::Quote(members[i].first);
                out += ':';
                out += members[i].second;
            }
            out += '}';
            return true;
        }
        case '[': {
            in.Skip();
            out += '[';
            if (!in.Take(']')) {
                bool first = true;
                do {
                    out += first ? "" : ",";
                    first = false;
                    if (!CanonicalValue(in, out, depth + 1)) {
                        return false;
                    }
                } while (in.Take(','));
                if (!in.Take(']')) {
                    return false;
                }
            }
            out += ']';
            return true;
        }
        case '"': {
            std::string text;
            if (!in.String(&text)) {
                return false;
            }
            out += Json::Quote(text);
            return true;
        }
        case 't':
        case 'f':
        case 'n':
            if (!in.Literal(in.Peek() == 't' ? "true" : in.Peek() == 'f' ? "false" : "null")) {
                return false;
            }
            break;
        default:
            if (!in.Number()) {
                return false;
            }
    }
    out.append(start, in.At());
    return true;
}

}  // namespace

bool Json::IsErrorReply(const std::string& reply) {
    TopLevelReader top(reply);
    return top.Read() && top.object && (top.hasError || top.okFalse);
}

bool Json::Canonical(const std::string& text, std::string& canonical) {
    JsonScanner in(text.data(), text.data() + text.size());
    std::string out;
    if (!CanonicalValue(in, out, 0)) {
        return false;
    }
    in.SkipBlanks();
    if (!in.AtEnd()) {
        return false;
    }
    canonical = std::move(out);
    return true;
}

bool Json::ReadFlatObject(const std::string& text, std::vector<Member>& members) {
    JsonScanner in(text.data(), text.data() + text.size());
    std::vector<Member> read;
    if (!in.Take('{')) {
        return false;
    }
    if (!in.Take('}')) {
        do {
            in.SkipBlanks();
            Member member;
            if (in.AtEnd() || in.Peek() != '"' || !in.String(&member.name) || !in.Take(':')) {
                return false;
            }
            in.SkipBlanks();
            if (in.AtEnd()) {
                return false;
            }
            const char start = in.Peek();
            const char* from = in.At();
            if (start == '"') {
                member.kind = Member::Kind::String;
                if (!in.String(&member.text)) {
                    return false;
                }
            } else if (start == 'n') {
                member.kind = Member::Kind::Null;
                if (!in.Literal("null")) {
                    return false;
                }
            } else if (start == 't' || start == 'f') {
                member.kind = Member::Kind::Boolean;
                if (!in.Literal(start == 't' ? "true" : "false")) {
                    return false;
                }
                member.text.assign(from, in.At());
            } else if (start == '{' || start == '[') {
                // A nested value is taken whole, as written, for readers that need none.
                member.kind = Member::Kind::Nested;
                std::string ignored;
                if (!CanonicalValue(in, ignored, 1)) {
                    return false;
                }
                member.text.assign(from, in.At());
            } else {
                member.kind = Member::Kind::Number;
                if (!in.Number()) {
                    return false;
                }
                member.text.assign(from, in.At());
            }
            read.push_back(std::move(member));
        } while (in.Take(','));
        if (!in.Take('}')) {
            return false;
        }
    }
    in.SkipBlanks();
    if (!in.AtEnd()) {
        return false;
    }
    members = std::move(read);
    return true;
}

const Json::Member* Json::Find(const std::vector<Member>& members, const std::string& name) {
    for (const Member& member : members) {
        if (member.name == name) {
            return &member;
        }
    }
    return nullptr;
}
std::string Json::Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    {
        // std::gmtime shares one result between threads.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        utc = *std::gmtime(&seconds);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace vela_tools
