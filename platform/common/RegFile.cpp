#include "common/RegFile.h"

#include <cstdint>
#include <cstring>

#include "common/Utf8.h"

namespace Corvane::Wexel::Vela::RegFile {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

// UTF-16LE (without its byte-order mark) to UTF-8. False for an odd length or an unpaired
// surrogate.
bool DecodeUtf16(const unsigned char* bytes, std::size_t size, std::string& out) {
    if (size % 2 != 0) {
        return false;
    }
    out.reserve(size / 2);
    for (std::size_t i = 0; i < size; i += 2) {
        std::uint32_t unit = bytes[i] | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= size) {
                return false;
            }
            const std::uint32_t low =
                bytes[i + 2] | (static_cast<std::uint32_t>(bytes[i + 3]) << 8);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        Utf8::Append(out, unit);
    }
    return true;
}

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Registry names compare as Windows compares them, without regard to case (ASCII only here).
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void SkipBlanks(const std::string& line, std::size_t& pos) {
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
}

// Reads the quoted text that starts at line[pos] (a '"'), undoing the \\ and \" escapes, and
// leaves pos after the closing quote. False when it is not closed or holds another escape.
bool ReadQuoted(const std::string& line, std::size_t& pos, std::string& text) {
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"')) {
                return false;
            }
            text += line[pos++];
        } else {
            text += c;
        }
    }
    return false;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (Fold(c) >= 'a' && Fold(c) <= 'f');
}

// Skips the type prefix of a value that is not a string: "dword:", "hex:" or "hex(N):".
bool SkipTypePrefix(const std::string& line, std::size_t& pos) {
    auto startsWith = [&](const char* word) {
        std::size_t i = 0;
        for (; word[i] != '\0'; ++i) {
            if (pos + i >= line.size() || Fold(line[pos + i]) != word[i]) {
                return false;
            }
        }
        pos += i;
        return true;
    };
    if (startsWith("dword:") || startsWith("hex:")) {
        return true;
    }
    if (!startsWith("hex(")) {
        return false;
    }
    const std::size_t digits = pos;
    while (pos < line.size() && IsHexDigit(line[pos])) {
        ++pos;
    }
    return pos > digits && startsWith("):");
}

// The lines of the `size` bytes at `text` with their line ends (LF or CRLF) and trailing blanks
// removed. The text is read in place, so that a large file is never held twice.
class Lines {
public:
    Lines(const char* text, std::size_t size) : text_(text), size_(size) {}
    bool Next(std::string& line) {
        if (pos_ >= size_) {
            return false;
        }
        const void* newline = std::memchr(text_ + pos_, '\n', size_ - pos_);
        const std::size_t end =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - text_)
                               : size_;
        std::size_t last = end;
        while (last > pos_ && (text_[last - 1] == '\r' || IsBlank(text_[last - 1]))) {
            --last;
        }
        line.assign(text_ + pos_, last - pos_);
        pos_ = end + 1;
        return true;
    }

private:
    const char* text_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Walks the whole file; false when any line does not parse. `found` and `value` follow the
// last line that sets the value looked for.
bool Search(const char* text, std::size_t size, const std::string& keyPath,
            const std::string& valueName, bool& found, std::string& value) {
    Lines lines(text, size);
    std::string line;
    if (!lines.Next(line) || line != kHeader) {
        return false;
    }
    bool inSection = false;
    bool sectionMatches = false;
    bool continued = false;
    while (lines.Next(line)) {
        if (continued) {
            continued = !line.empty() && line.back() == '\\';
            continue;
        }
        std::size_t pos = 0;
        SkipBlanks(line, pos);
        if (pos == line.size() || line[pos] == ';') {
            continue;
        }
        if (line[pos] == '[') {
            if (line.back() != ']') {
                return false;
            }
            const std::string key = line.substr(pos + 1, line.size() - pos - 2);
            inSection = true;
            // "[-KEY]" deletes a key: its section holds nothing.
            sectionMatches = !key.empty() && key[0] != '-' && SameName(key, keyPath);
            continue;
        }
        if (!inSection) {
            return false;
        }
        std::string name;
        if (line[pos] == '@') {
            ++pos;
        } else if (line[pos] != '"' || !ReadQuoted(line, pos, name)) {
            return false;
        }
        SkipBlanks(line, pos);
        if (pos == line.size() || line[pos] != '=') {
            return false;
        }
        ++pos;
        SkipBlanks(line, pos);
        const bool wanted = sectionMatches && SameName(name, valueName);
        if (pos < line.size() && line[pos] == '"') {
            std::string data;
            if (!ReadQuoted(line, pos, data)) {
                return false;
            }
            SkipBlanks(line, pos);
            if (pos != line.size()) {
                return false;
            }
            if (wanted) {
                found = true;
                value = std::move(data);
            }
        } else if (pos + 1 == line.size() && line[pos] == '-') {
            found = found && !wanted;
        } else if (SkipTypePrefix(line, pos)) {
            // Only strings are read: a value of another type hides an earlier string.
            found = found && !wanted;
            continued = !line.empty() && line.back() == '\\';
        } else {
            return false;
        }
    }
    return !continued;
}

}  // namespace

bool FindValue(const char* bytes, std::size_t size, const std::string& keyPath,
               const std::string& valueName, std::string& out) {
    if (bytes == nullptr) {
        return false;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    // Only UTF-16 needs a text of its own; UTF-8 is read where it lies.
    std::string decoded;
    const char* text = bytes;
    std::size_t length = size;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        if (!DecodeUtf16(data + 2, size - 2, decoded)) {
            return false;
        }
        text = decoded.data();
        length = decoded.size();
    } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        text += 3;
        length -= 3;
    }
    bool found = false;
    std::string value;
    if (!Search(text, length, keyPath, valueName, found, value) || !found) {
        return false;
    }
    // A NUL would end the text for every caller that takes it as a C string (a launch path
    // among them) short of what the file says: such a value is not one.
    if (value.find('\0') != std::string::npos) {
        return false;
    }
    out = std::move(value);
    return true;
}

}  // namespace Corvane::Wexel::Vela::RegFile
