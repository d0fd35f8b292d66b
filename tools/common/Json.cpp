#include "Json.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vela_tools {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SkipSpace(const std::string& text, std::size_t& at) {
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
}

// Moves past one JSON string starting at its opening quote; false when it is not closed.
bool SkipString(const std::string& text, std::size_t& at, std::string* value) {
    ++at;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') {
            return true;
        }
        if (c == '\\' && at < text.size()) {
            if (value) {
                value->push_back(text[at]);
            }
            ++at;
        } else if (value) {
            value->push_back(c);
        }
    }
    return false;
}

// Moves past one value of any kind; nested objects and arrays are skipped by depth only.
bool SkipValue(const std::string& text, std::size_t& at) {
    SkipSpace(text, at);
    if (at >= text.size()) {
        return false;
    }
    if (text[at] == '"') {
        return SkipString(text, at, nullptr);
    }
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                if (!SkipString(text, at, nullptr)) {
                    return false;
                }
                continue;
            }
            ++at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }
    while (at < text.size() && text[at] != ',' && text[at] != '}' && !IsSpace(text[at])) {
        ++at;
    }
    return true;
}

}  // namespace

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

bool Json::IsErrorReply(const std::string& reply) {
    std::size_t at = 0;
    SkipSpace(reply, at);
    if (at >= reply.size() || reply[at] != '{') {
        return false;
    }
    ++at;
    for (;;) {
        SkipSpace(reply, at);
        if (at >= reply.size() || reply[at] != '"') {
            return false;
        }
        std::string key;
        if (!SkipString(reply, at, &key)) {
            return false;
        }
        SkipSpace(reply, at);
        if (at >= reply.size() || reply[at] != ':') {
            return false;
        }
        ++at;
        SkipSpace(reply, at);
        const std::size_t valueStart = at;
        if (!SkipValue(reply, at)) {
            return false;
        }
        if (key == "error") {
            return true;
        }
        if (key == "ok" && reply.compare(valueStart, at - valueStart, "false") == 0) {
            return true;
        }
        SkipSpace(reply, at);
        if (at >= reply.size() || reply[at] != ',') {
            return false;
        }
        ++at;
    }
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
