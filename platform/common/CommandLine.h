#ifndef VELACORE_COMMON_COMMANDLINE_H
#define VELACORE_COMMON_COMMANDLINE_H

// Windows command-line rules, shared by both backends: one argument text means the same words
// on both systems.

#include <string>
#include <vector>

namespace Corvane::Wexel::Vela::CommandLine {

// Splits argument text into words as CommandLineToArgvW splits the part after the program
// name: white space separates words; double quotes group; 2n backslashes before a quote give n
// backslashes and the quote groups, 2n+1 give n backslashes and a literal quote; backslashes
// not before a quote are literal; "" inside a quoted word gives a literal quote.
std::vector<std::string> Split(const std::string& text);

// Quotes one word so that Split (and Windows) gives it back unchanged.
std::string Quote(const std::string& word);

// The quoted words joined by blanks: Split(Join(words)) == words.
std::string Join(const std::vector<std::string>& words);

}  // namespace Corvane::Wexel::Vela::CommandLine

#endif
