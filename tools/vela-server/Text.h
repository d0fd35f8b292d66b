#ifndef VELA_SERVER_TEXT_H
#define VELA_SERVER_TEXT_H

// Small text helpers shared by the server's file readers.

#include <string>

namespace vela_server {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The text without blanks (and a CR left by a Windows line end) at either end.
inline std::string Trim(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && IsBlank(text[start])) {
        ++start;
    }
    while (end > start && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

}  // namespace vela_server

#endif
