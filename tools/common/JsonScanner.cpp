#include "JsonScanner.h"

#include <algorithm>

namespace vela_tools {

namespace {

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

}  // namespace

void JsonScanner::SkipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
        ++at_;
    }
}

bool JsonScanner::Take(char c) {
    SkipBlanks();
    if (at_ != end_ && *at_ == c) {
        ++at_;
        return true;
    }
    return false;
}

bool JsonScanner::Literal(const char* word) {
    for (; *word != '\0'; ++word, ++at_) {
        if (at_ == end_ || *at_ != *word) {
            return false;
        }
    }
    return true;
}

bool JsonScanner::Digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        ++at_;
    }
    return at_ != start;
}

bool JsonScanner::Number() {
    if (at_ != end_ && *at_ == '-') {
        ++at_;
    }
    if (at_ != end_ && *at_ == '0') {
        ++at_;
    } else if (at_ == end_ || *at_ < '1' || *at_ > '9' || !Digits()) {
        return false;
    }
    if (at_ != end_ && *at_ == '.') {
        ++at_;
        if (!Digits()) {
            return false;
        }
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
            ++at_;
        }
        if (!Digits()) {
            return false;
        }
    }
    return true;
}

bool JsonScanner::Hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
        if (at_ == end_) {
            return false;
        }
        const char c = *at_;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool JsonScanner::Utf8Sequence() {
    // One well-formed sequence of two to four bytes: no overlong form, no surrogate, nothing
    // past U+10FFFF.
    const auto lead = static_cast<unsigned char>(*at_);
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        more = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        more = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        more = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return false;
    }
    ++at_;
    for (int i = 0; i < more; ++i, ++at_) {
        if (at_ == end_) {
            return false;
        }
        const auto next = static_cast<unsigned char>(*at_);
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xbf)) {
            return false;
        }
    }
    return true;
}

bool JsonScanner::String(std::string* decoded, std::size_t keep) {
    ++at_;  // the opening quote
    for (;;) {
        // A run of plain bytes is taken whole.
        const char* run = at_;
        while (at_ != end_ && *at_ != '"' && *at_ != '\\' &&
               static_cast<unsigned char>(*at_) >= 0x20 &&
               static_cast<unsigned char>(*at_) < 0x80) {
            ++at_;
        }
        if (decoded != nullptr && at_ != run && decoded->size() < keep) {
            decoded->append(run, std::min<std::size_t>(static_cast<std::size_t>(at_ - run),
                                                       keep - decoded->size()));
        }
        if (at_ == end_) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c >= 0x80) {
            const char* start = at_;
            if (!Utf8Sequence()) {
                return false;
            }
            if (decoded != nullptr && decoded->size() < keep) {
                decoded->append(start, at_);
            }
            continue;
        }
        ++at_;  // the backslash
        if (at_ == end_) {
            return false;
        }
        const char escape = *at_++;
        unsigned code = 0;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                code = static_cast<unsigned char>(escape);
                break;
            case 'b':
                code = '\b';
                break;
            case 'f':
                code = '\f';
                break;
            case 'n':
                code = '\n';
                break;
            case 'r':
                code = '\r';
                break;
            case 't':
                code = '\t';
                break;
            case 'u': {
                if (!Hex4(code) || (code >= 0xdc00 && code <= 0xdfff)) {
                    return false;
                }
                if (code >= 0xd800 && code <= 0xdbff) {
                    unsigned second = 0;
                    if (!Literal("\\u") || !Hex4(second) || second < 0xdc00 || second > 0xdfff) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xd800) << 10) + (second - 0xdc00);
                }
                break;
            }
            default:
                return false;
        }
        if (decoded != nullptr && decoded->size() < keep) {
            AppendUtf8(*decoded, code);
        }
    }
}

}  // namespace vela_tools
