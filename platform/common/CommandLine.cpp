/*
 * Converts between one argument text and a list of words, in both directions. Split scans once
 * from left to right, with one flag for an open word and one for an open quote; Join passes each
 * word through Quote, whose escaping mirrors what Split undoes. A change to the backslash or quote
 * rules on one side needs its counterpart on the other.
 */
#include "common/CommandLine.h"

#include <cstddef>

namespace Corvane::Wexel::Vela::CommandLine {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const char c = text[i];
        if (IsBlank(c) && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        // Set before quotes are looked at, so that "" yields an empty word instead of nothing.
        inWord = true;
        if (c == '\\') {
            std::size_t end = i;
            while (end < size && text[end] == '\\') {
                ++end;
            }
            const std::size_t run = end - i;
            if (end < size && text[end] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash and leave the quote to group.
                word.append(run / 2, '\\');
                if (run % 2 == 1) {
                    word += '"';
                    i = end + 1;
                } else {
                    i = end;  // The quote groups; it is handled on the next turn.
                }
            } else {
                word.append(run, '\\');
                i = end;
            }
            continue;
        }
        if (c == '"') {
            ++i;
            if (!quoted) {
                quoted = true;
            } else if (i < size && text[i] == '"') {
                // As CommandLineToArgvW does: "" inside quotes is a literal quote and ends the
                // quoted part.
                word += '"';
                ++i;
                quoted = false;
            } else {
                quoted = false;
            }
            continue;
        }
        word += c;
        ++i;
    }
    // An unclosed quote is no error: "a b without its closing quote ends here as the word a b.
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string Quote(const std::string& word) {
    // An empty word must be quoted or it would vanish between the blanks.
    if (!word.empty() && word.find_first_of(" \t\n\v\r\"") == std::string::npos) {
        return word;
    }
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows whether they need doubling.
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and one more makes the quote literal.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The blank also keeps a closing quote from touching the next opening one, which Split
        // would read as a literal quote.
        if (i != 0) {
            text += ' ';
        }
        text += Quote(words[i]);
    }
    return text;
}

}  // namespace Corvane::Wexel::Vela::CommandLine
