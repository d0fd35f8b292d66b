#include "RequestEnvelope.h"

namespace vela_server {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Cursor {
    const std::string& text;
    std::size_t at;

    bool Take(char c) {
        while (at < text.size() && IsSpace(text[at])) {
            ++at;
        }
        if (at >= text.size() || text[at] != c) {
            return false;
        }
        ++at;
        return true;
    }
    bool TakeWord(const char* word) {
        if (!Take('"')) {
            return false;
        }
        for (; *word; ++word, ++at) {
            if (at >= text.size() || text[at] != *word) {
                return false;
            }
        }
        return at < text.size() && text[at++] == '"';
    }
};

}  // namespace

bool RequestEnvelope::Parse(const std::string& message, RequestEnvelope& request) {
    Cursor in{message, 0};
    if (!in.Take('{') || !in.TakeWord("method") || !in.Take(':') || !in.Take('"')) {
        return false;
    }
    // Method names are plain words; an escape or control byte makes this no envelope of ours.
    const std::size_t nameStart = in.at;
    while (in.at < message.size() && message[in.at] != '"') {
        const char c = message[in.at];
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
        ++in.at;
    }
    if (in.at >= message.size()) {
        return false;
    }
    std::string method = message.substr(nameStart, in.at - nameStart);
    ++in.at;
    if (!in.Take(',') || !in.TakeWord("data") || !in.Take(':')) {
        return false;
    }
    std::size_t end = message.size();
    while (end > in.at && IsSpace(message[end - 1])) {
        --end;
    }
    if (end == in.at || message[end - 1] != '}') {
        return false;
    }
    --end;
    std::size_t start = in.at;
    while (start < end && IsSpace(message[start])) {
        ++start;
    }
    while (end > start && IsSpace(message[end - 1])) {
        --end;
    }
    request.method = std::move(method);
    request.data = message.substr(start, end - start);
    return true;
}

}  // namespace vela_server
