#ifndef VELACORE_COMMON_TEXTCURSOR_H
#define VELACORE_COMMON_TEXTCURSOR_H

// The reading position of the message decoders (event and request envelopes): a range of bytes
// taken from the front, with JSON's white space allowed between tokens.

#include <cstddef>
#include <cstring>

namespace Corvane::Wexel::Vela {

inline bool IsJsonSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct TextCursor {
    const char* at;
    const char* end;

    void SkipSpace() noexcept {
        while (at != end && IsJsonSpace(*at)) {
            ++at;
        }
    }
    // Takes `c` after any white space.
    bool Take(char c) noexcept {
        SkipSpace();
        if (at == end || *at != c) {
            return false;
        }
        ++at;
        return true;
    }
    // Takes a literal that has no white space inside it, at the very position.
    bool TakeWord(const char* word) noexcept {
        const std::size_t length = std::strlen(word);
        if (static_cast<std::size_t>(end - at) < length || std::memcmp(at, word, length) != 0) {
            return false;
        }
        at += length;
        return true;
    }
    // The end of the raw data that runs to the envelope's closing brace, the last byte but for
    // white space, with the white space before that brace removed too; null when the text does
    // not end in a brace after `at`.
    const char* RawDataEnd() const noexcept {
        const char* last = end;
        while (last != at && IsJsonSpace(last[-1])) {
            --last;
        }
        if (last == at || last[-1] != '}') {
            return nullptr;
        }
        --last;
        while (last != at && IsJsonSpace(last[-1])) {
            --last;
        }
        return last;
    }
};

}  // namespace Corvane::Wexel::Vela

#endif
