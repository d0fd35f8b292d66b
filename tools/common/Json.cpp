#include "Json.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace vela_tools {

std::string Json::Quote(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// Reads a reply as one JSON text (RFC 8259, as strictly as a JSON library does: UTF-8 checked,
// escapes and surrogate pairs decoded) and keeps only what its top level says. Nesting is
// followed with a bit a level, never a tree of values: a reply of 4 MiB of "[" costs 512 KiB,
// not the hundreds of MiB that a document of it takes.
class TopLevelReader {
public:
    // A NUL byte ends the text, as JSON libraries read it too.
    explicit TopLevelReader(const std::string& text)
        : at_(text.data()), end_(text.data() + std::strlen(text.c_str())) {}

    // False when the text is not one JSON value; else the facts below hold.
    bool Read();

    bool object = false;    // the top level is an object
    bool hasError = false;  // ... with an "error" member
    bool okFalse = false;   // ... whose last "ok" member is false

private:
    void SkipBlanks() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
            ++at_;
        }
    }
    bool Take(char c) {
        SkipBlanks();
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Literal(const char* word) {
        for (; *word != '\0'; ++word, ++at_) {
            if (at_ == end_ || *at_ != *word) {
                return false;
            }
        }
        return true;
    }
    bool Digits() {
        const char* start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            ++at_;
        }
        return at_ != start;
    }
    bool Number();
    bool Hex4(unsigned& value);
    bool Utf8Sequence();
    // A string at `at_`; with `decoded`, its text is kept there (at most a few bytes: only
    // the names "ok" and "error" matter).
    bool String(std::string* decoded);
    // A key and its ':' inside the innermost object.
    bool Member();

    const char* at_;
    const char* end_;
    std::vector<bool> arrays_;  // the open containers, innermost last: true for an array
    bool okKey_ = false;        // the member being read is the top level's "ok"
};

bool TopLevelReader::Number() {
    if (at_ != end_ && *at_ == '-') {
        ++at_;
    }
    if (at_ != end_ && *at_ == '0') {
        ++at_;
    } else if (at_ == end_ || *at_ < '1' || *at_ > '9' || !Digits()) {
        return false;
    }
    if (at_ != end_ && *at_ == '.') {
        ++at_;
        if (!Digits()) {
            return false;
        }
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
            ++at_;
        }
        if (!Digits()) {
            return false;
        }
    }
    return true;
}

bool TopLevelReader::Hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
        if (at_ == end_) {
            return false;
        }
        const char c = *at_;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool TopLevelReader::Utf8Sequence() {
    // One well-formed sequence of two to four bytes: no overlong form, no surrogate, nothing
    // past U+10FFFF.
    const auto lead = static_cast<unsigned char>(*at_);
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        more = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        more = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        more = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return false;
    }
    ++at_;
    for (int i = 0; i < more; ++i, ++at_) {
        if (at_ == end_) {
            return false;
        }
        const auto next = static_cast<unsigned char>(*at_);
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xbf)) {
            return false;
        }
    }
    return true;
}

bool TopLevelReader::String(std::string* decoded) {
    ++at_;  // the opening quote
    for (;;) {
        if (at_ == end_) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c >= 0x80) {
            const char* start = at_;
            if (!Utf8Sequence()) {
                return false;
            }
            if (decoded != nullptr && decoded->size() < 8) {
                decoded->append(start, at_);
            }
            continue;
        }
        if (c != '\\') {
            if (decoded != nullptr && decoded->size() < 8) {
                decoded->push_back(static_cast<char>(c));
            }
            ++at_;
            continue;
        }
        ++at_;
        if (at_ == end_) {
            return false;
        }
        const char escape = *at_++;
        unsigned code = 0;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                code = static_cast<unsigned char>(escape);
                break;
            case 'b':
                code = '\b';
                break;
            case 'f':
                code = '\f';
                break;
            case 'n':
                code = '\n';
                break;
            case 'r':
                code = '\r';
                break;
            case 't':
                code = '\t';
                break;
            case 'u': {
                if (!Hex4(code) || (code >= 0xdc00 && code <= 0xdfff)) {
                    return false;
                }
                if (code >= 0xd800 && code <= 0xdbff) {
                    unsigned second = 0;
                    if (!Literal("\\u") || !Hex4(second) || second < 0xdc00 || second > 0xdfff) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xd800) << 10) + (second - 0xdc00);
                }
                break;
            }
            default:
                return false;
        }
        if (decoded != nullptr && decoded->size() < 8) {
            // Only ASCII can spell a name that matters; anything else just makes it another name.
            decoded->push_back(code < 0x80 ? static_cast<char>(code) : '\x80');
        }
    }
}

bool TopLevelReader::Member() {
    SkipBlanks();
    if (at_ == end_ || *at_ != '"') {
        return false;
    }
    const bool top = arrays_.size() == 1;
    std::string name;
    if (!String(top ? &name : nullptr) || !Take(':')) {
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
    if (end_ - at_ >= 3 && std::string(at_, 3) == "\xef\xbb\xbf") {
        at_ += 3;
    }
    bool expectValue = true;
    for (;;) {
        SkipBlanks();
        if (expectValue) {
            if (at_ == end_) {
                return false;
            }
            const bool member = arrays_.size() == 1 && !arrays_.back();
            const bool ok = member && okKey_;
            bool isFalse = false;
            switch (*at_) {
                case '{':
                case '[': {
                    const bool array = *at_ == '[';
                    ++at_;
                    if (arrays_.empty()) {
                        object = !array;
                    }
                    arrays_.push_back(array);
                    if (ok) {
                        okFalse = false;  // "ok" holds an object or an array, not false
                    }
                    if (Take(array ? ']' : '}')) {
                        arrays_.pop_back();
                        expectValue = false;
                    } else if (!array && !Member()) {
                        return false;
                    }
                    continue;
                }
                case '"':
                    if (!String(nullptr)) {
                        return false;
                    }
                    break;
                case 't':
                    if (!Literal("true")) {
                        return false;
                    }
                    break;
                case 'f':
                    if (!Literal("false")) {
                        return false;
                    }
                    isFalse = true;
                    break;
                case 'n':
                    if (!Literal("null")) {
                        return false;
                    }
                    break;
                default:
                    if (!Number()) {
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
            return at_ == end_;  // one value, and nothing after it but blanks
        }
        if (at_ == end_) {
            return false;
        }
        const bool array = arrays_.back();
        if (*at_ == ',') {
            ++at_;
            if (!array && !Member()) {
                return false;
            }
            expectValue = true;
        } else if (*at_ == (array ? ']' : '}')) {
            ++at_;
            arrays_.pop_back();
        } else {
            return false;
        }
    }
}

}  // namespace

bool Json::IsErrorReply(const std::string& reply) {
    TopLevelReader top(reply);
    return top.Read() && top.object && (top.hasError || top.okFalse);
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
