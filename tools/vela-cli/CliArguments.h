#ifndef VELA_CLI_CLIARGUMENTS_H
#define VELA_CLI_CLIARGUMENTS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vela_cli {

// The options and words after a command's name. Every option takes a value except --help;
// "--" ends the options.
class CliArguments {
public:
    // False with `error` set for an option not in `known` or one without its value.
    bool Parse(int argc, char** argv, int first, const std::set<std::string>& known,
               std::string& error);

    bool Has(const std::string& option) const { return values_.count(option) != 0; }
    std::string Get(const std::string& option, const std::string& fallback) const;
    // A whole number >= `minimum`; false when the option's value is not one.
    bool GetNumber(const std::string& option, long fallback, long minimum, long& out,
                   std::string& error) const;

    bool help = false;
    std::vector<std::string> words;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace vela_cli

#endif
