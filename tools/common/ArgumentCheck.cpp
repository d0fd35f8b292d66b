/*
 * Both checks answer with text: an empty string means nothing is wrong, anything else is the
 * message to show.
 */
#include "ArgumentCheck.h"

#include <cstring>

namespace vela_tools {

std::string OptionWithoutValue(const CLI::App& app, int first, int argc, char** argv) {
    // The last word is never examined as an option, since no word follows it, so argv[i + 1] stays
    // in range.
    for (int i = first; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        // Short options are passed over, and --pipe=x already carries its value.
        if (word.compare(0, 2, "--") != 0 || word.find('=') != std::string::npos) {
            continue;
        }
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option == nullptr || option->get_items_expected_max() == 0) {
            continue;  // Not an option of this command, or a flag: the parser reports it.
        }
        const char* next = argv[i + 1];
        // Other words with a single dash, such as -5, pass as values.
        if (std::strncmp(next, "--", 2) == 0 || std::strcmp(next, "-h") == 0) {
            return word + ": the value is missing before " + next + " (write " + word +
                   "=VALUE for a value that starts with --)";
        }
        ++i;  // The value, whatever it holds.
    }
    return std::string();
}

CLI::Validator WholeNumber(long low, long high) {
    const std::string range =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // The captures are copies because the validator outlives this call.
    return CLI::Validator(
        [low, high, range](const std::string& value) {
            // Eighteen digits always fit a long long, so std::stoll cannot throw; signs and blanks
            // are refused, while 007 counts as 7.
            const bool digits = !value.empty() && value.size() <= 18 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                const long long number = std::stoll(value);
                if (number >= low && number <= high) {
                    return std::string();
                }
            }
            return "wants " + range + ", not '" + value + "'";
        },
        "");
}

}  // namespace vela_tools
