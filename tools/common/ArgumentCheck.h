#ifndef VELA_TOOLS_ARGUMENTCHECK_H
#define VELA_TOOLS_ARGUMENTCHECK_H

// What the tools check on a command line beyond what the argument parser does by itself.

#include <CLI/CLI.hpp>

#include <string>

namespace vela_tools {

// The parser takes the word after an option that wants a value as that value, even when the
// word is itself an option: "--pipe --no-stdin" would serve a pipe named "--no-stdin". Returns
// the message for the first option of `app` among argv[first..] whose value is such a word, or
// an empty text. A value that truly starts with "--" is given after '=' (--pipe=--odd).
std::string OptionWithoutValue(const CLI::App& app, int first, int argc, char** argv);

// A check for an option that wants a whole number from `low` to `high`, whose message says so
// for anything else ("--wait: wants a whole number from 1 to 86400, not 'abc'").
CLI::Validator WholeNumber(long low, long high);

}  // namespace vela_tools

#endif
