// The .reg reader: the input's first line is the key path to look up, its second the value
// name, the rest the file. Nothing crashes; a failed lookup leaves the output unchanged; the
// answer does not change with the case of the key and the name, with LF written as CRLF (in the
// file's own encoding), or with the same text stored as UTF-16LE.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/RegFile.h"

#include "FuzzCheck.h"

namespace RegFile = Corvane::Wexel::Vela::RegFile;

namespace {

struct Answer {
    bool found;
    std::string text;
    bool operator==(const Answer& other) const {
        return found == other.found && text == other.text;
    }
};

Answer Look(const std::string& file, const std::string& key, const std::string& name) {
    std::string out = "unchanged";
    const bool found = RegFile::FindValue(file.data(), file.size(), key, name, out);
    FUZZ_CHECK(found || out == "unchanged");
    return {found, out};
}

std::string SwapCase(std::string text) {
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return text;
}

// The file with each LF written as CRLF, in its own encoding: unit by unit after a UTF-16LE
// byte-order mark (a CR byte put before a 0x0A byte there would shift every unit after it), byte
// by byte otherwise. False for a file that holds a CR already.
bool WithCrlf(const std::string& file, std::string& out) {
    out.clear();
    if (file.compare(0, 2, "\xFF\xFE") != 0) {
        for (const char c : file) {
            if (c == '\r') {
                return false;
            }
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return true;
    }
    const std::string cr("\r\0", 2);
    const std::string lf("\n\0", 2);
    out = file.substr(0, 2);
    std::size_t at = 2;
    for (; at + 1 < file.size(); at += 2) {
        const std::string unit = file.substr(at, 2);
        if (unit == cr) {
            return false;
        }
        out += unit == lf ? cr + lf : unit;
    }
    out += file.substr(at);  // an odd last byte, as it was
    return true;
}

// Strict UTF-8 to UTF-16LE; false for text that is not valid UTF-8.
bool ToUtf16(const std::string& text, std::string& out) {
    out = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t extra;
        if (c < 0x80) {
            code = c, extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            code = c & 0x1F, extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            code = c & 0x0F, extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            code = c & 0x07, extra = 3;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        static const std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        auto unit = [&out](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\n');
    const std::size_t second = first == std::string::npos ? first : input.find('\n', first + 1);
    if (second == std::string::npos) {
        return 0;
    }
    const std::string key = input.substr(0, first);
    const std::string name = input.substr(first + 1, second - first - 1);
    const std::string file = input.substr(second + 1);

    const Answer answer = Look(file, key, name);
    // Case folding is ASCII only: compare only where both names are ASCII.
    bool ascii = true;
    for (const char c : key + name) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        FUZZ_CHECK(Look(file, SwapCase(key), SwapCase(name)) == answer);
    }
    std::string crlf;
    if (WithCrlf(file, crlf)) {
        FUZZ_CHECK(Look(crlf, key, name) == answer);
    }
    std::string wide;
    if (file.compare(0, 3, "\xEF\xBB\xBF") != 0 && ToUtf16(file, wide)) {
        FUZZ_CHECK(Look(wide, key, name) == answer);
    }
    return 0;
}
