/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure the result and one to fill it.
 */
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Win32 {

bool Widen(const char* text, std::size_t length, std::wstring& out) {
    out.clear();
    if (length == 0) {
        return true;
    }
    // The system call takes an int length, and an embedded NUL would cut the text short wherever
    // it is used as a C string.
    if (length > INT_MAX || std::memchr(text, '\0', length) != nullptr) {
        return false;
    }
    const int size = static_cast<int>(length);
    // With an explicit size no terminator is counted: the two bytes of "é" need 1 wide character.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, out.data(), needed) ==
           needed;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    if (length == 0 || length > INT_MAX) {
        return out;
    }
    const int size = static_cast<int>(length);
    // Without WC_ERR_INVALID_CHARS, an unpaired surrogate becomes U+FFFD instead of failing.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace Corvane::Wexel::Vela::Win32
