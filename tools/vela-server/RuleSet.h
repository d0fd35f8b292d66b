#ifndef VELA_SERVER_RULESET_H
#define VELA_SERVER_RULESET_H

#include <string>
#include <vector>

namespace vela_server {

// The replies a server gives, read from a rules file (format in docs/tools.md):
//
//     [@Method] PATTERN => REPLY
//
// The method is Execute unless the line starts with @RegisterClient or @Execute. PATTERN is the
// exact request data, or with a leading '~' a glob ('*' any run of bytes, '?' one byte, '\'
// takes the next byte literally). In REPLY, $data is the request's data, $client the client id
// and $$ a dollar sign. The first matching rule answers.
class RuleSet {
public:
    // Reads `path`. On failure returns false with `error` naming the file and line.
    bool Load(const std::string& path, std::string& error);
    // Parses rules from text; `origin` names the source in error messages.
    bool Parse(const std::string& text, const std::string& origin, std::string& error);

    // The reply of the first rule for `method` whose pattern matches `data`; false when none.
    bool Match(const std::string& method, const std::string& data, int clientId,
               std::string& reply) const;

    std::size_t Size() const { return rules_.size(); }

private:
    struct Rule {
        std::string method;
        bool glob;
        std::string pattern;
        std::string reply;
    };
    std::vector<Rule> rules_;
};

}  // namespace vela_server

#endif
