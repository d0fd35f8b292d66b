/*
 * Sorts a command line into plain words, a help flag and option values, which the getters then
 * look up by the option's full name, dashes included. Parsing stops at the first unknown option or
 * missing value, keeping what it had stored so far.
 */
#include "CliArguments.h"

namespace vela_cli {

bool CliArguments::Parse(int argc, char** argv, int first, const std::set<std::string>& known,
                         std::string& error) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" or "-x" counts as a plain word, as does everything after "--".
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            words.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--help") {
            help = true;
        } else if (known.count(word) == 0) {
            error = "unknown option " + word;
            return false;
        } else if (i + 1 >= argc) {
            error = "option " + word + " needs a value";
            return false;
        } else {
            // The next word is taken whatever it looks like, even "--help"; a repeated option
            // keeps its last value.
            values_[word] = argv[++i];
        }
    }
    return true;
}

std::string CliArguments::Get(const std::string& option, const std::string& fallback) const {
    const auto found = values_.find(option);
    return found == values_.end() ? fallback : found->second;
}

bool CliArguments::GetNumber(const std::string& option, long fallback, long minimum, long& out,
                             std::string& error) const {
    const auto found = values_.find(option);
    if (found == values_.end()) {
        out = fallback;
        return true;
    }
    const std::string& text = found->second;
    // Nine digits at most, 999999999, fit a 32-bit long, so stol cannot overflow. It runs only on
    // pure digits, so a sign or space is refused first.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos ||
        std::stol(text) < minimum) {
        error = "option " + option + " wants a whole number of at least " +
                std::to_string(minimum) + ", not '" + text + "'";
        return false;
    }
    out = std::stol(text);
    return true;
}

}  // namespace vela_cli
