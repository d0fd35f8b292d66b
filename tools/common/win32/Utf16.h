/*
 * Converts text between UTF-8 and UTF-16 and puts system error codes into words. Each conversion
 * asks the system for the length first, then fills a string of that size.
 */
#ifndef VELA_TOOLS_WIN32_UTF16_H
#define VELA_TOOLS_WIN32_UTF16_H

// The tools keep every text in UTF-8; Windows takes and gives names in UTF-16.

#include <windows.h>

#include <string>

namespace vela_tools {

inline std::wstring ToUtf16(const std::string& text) {
    // MultiByteToWideChar treats a source length of 0 as an error.
    if (text.empty()) {
        return std::wstring();
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

inline std::string ToUtf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminating null, as the source length is -1: "ab" gives 3, an empty
    // text 1, a failure 0. The resize below drops that null.
    if (length <= 1) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

// The system's text for an error code, on one line.
inline std::string ErrorText(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? ToUtf8(message) : std::string();
    // FormatMessageW allocated the buffer; if it failed the pointer is still null, which LocalFree
    // accepts.
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace vela_tools

#endif
