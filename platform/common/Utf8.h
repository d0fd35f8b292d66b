#ifndef VELACORE_COMMON_UTF8_H
#define VELACORE_COMMON_UTF8_H

// UTF-8 as every decoder of the platform writes and checks it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane::Wexel::Vela::Utf8 {

// Appends the code point `code` (at most U+10FFFF, no surrogate: the caller has checked).
inline void Append(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValid(const unsigned char* text, std::size_t length) noexcept;

}  // namespace Corvane::Wexel::Vela::Utf8

#endif
