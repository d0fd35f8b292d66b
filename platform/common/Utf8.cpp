/*
 * Checks bytes for strict UTF-8 in one forward pass, decoding each longer sequence so that its
 * value can be tested too; empty text is valid.
 */
#include "common/Utf8.h"

namespace Corvane::Wexel::Vela::Utf8 {

bool IsValid(const unsigned char* text, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = text[i];
        std::size_t more = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        // length - i still counts the lead byte, so more + 1 bytes must remain; this keeps text[i
        // + k] in bounds.
        if (length - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (text[i + k] & 0x3Fu);
        }
        // C0 80 decodes to 0, below its least of 0x80, and so is refused as overlong.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace Corvane::Wexel::Vela::Utf8
