#ifndef VELA_TOOLS_JSONSCANNER_H
#define VELA_TOOLS_JSONSCANNER_H

// The tokens of a JSON text (RFC 8259, as strictly as a JSON library reads them: UTF-8 checked,
// escapes and surrogate pairs decoded), read one at a time from a range of bytes. The readers in
// Json.cpp build on it; none of them keeps a tree of values.

#include <cstddef>
#include <string>

namespace vela_tools {

class JsonScanner {
public:
    JsonScanner(const char* begin, const char* end) : at_(begin), end_(end) {}

    const char* At() const { return at_; }
    bool AtEnd() const { return at_ == end_; }
    // The next byte; only when !AtEnd().
    char Peek() const { return *at_; }
    void Skip() { ++at_; }

    void SkipBlanks();
    // Takes `c` after any blanks; false (nothing taken but the blanks) when another byte follows.
    bool Take(char c);
    // Takes the bytes of `word`; false when the text differs.
    bool Literal(const char* word);
    // A number at the cursor, in JSON's form only (no leading '+', no leading zeros, no '.5').
    bool Number();
    // A string at the cursor (on its opening quote). With `decoded`, at most `keep` bytes of its
    // UTF-8 text are appended there.
    bool String(std::string* decoded, std::size_t keep = std::string::npos);

private:
    bool Digits();
    bool Hex4(unsigned& value);
    bool Utf8Sequence();

    const char* at_;
    const char* end_;
};

}  // namespace vela_tools

#endif
