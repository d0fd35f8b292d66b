/*
 * Loads reply rules from text and finds the first one that fits a request. Parse turns each line
 * into a rule, in file order, and stops at the first error. Match walks the rules in that order,
 * compares by equality or through GlobMatch, and builds the reply with Expand. Match only reads
 * the rules, so client threads can share one set once loading has ended.
 */
#include "RuleSet.h"

#include <sstream>

#include "Text.h"
#include "TextFile.h"

namespace vela_server {

namespace {

// The first "=>" with a blank (or the line's start) before it and a blank or the line's end after
// it.
std::size_t FindArrow(const std::string& line) {
    // The search resumes one byte on after an arrow without blanks around it: in "a=>b => c" the
    // arrow at 1 is passed over and 5 is returned.
    for (std::size_t at = line.find("=>"); at != std::string::npos; at = line.find("=>", at + 1)) {
        const bool before = at == 0 || IsBlank(line[at - 1]);
        const bool after = at + 2 == line.size() || IsBlank(line[at + 2]);
        if (before && after) {
            return at;
        }
    }
    return std::string::npos;
}

// The pattern must not end in a lone backslash, because the byte after a backslash is read without
// a bounds check; RuleSet::Parse refuses such patterns.
bool GlobMatch(const char* pattern, const char* patternEnd, const char* text, const char* textEnd) {
    // Iterative matching with one backtrack point for the last '*': linear in practice.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (text != textEnd) {
        if (pattern != patternEnd && *pattern == '*') {
            starPattern = ++pattern;
            starText = text;
            continue;
        }
        if (pattern != patternEnd) {
            const bool escaped = *pattern == '\\';
            const char expected = escaped ? pattern[1] : *pattern;
            if ((!escaped && expected == '?') || expected == *text) {
                pattern += escaped ? 2 : 1;
                ++text;
                continue;
            }
        }
        if (!starPattern) {
            return false;
        }
        // Lets the last '*' take one byte more and tries again behind it. With "a*c" and "abcc",
        // the 'c' fails on 'b', then matches the first 'c' with text left over, and finally
        // matches the last 'c'.
        pattern = starPattern;
        text = ++starText;
    }
    // The text is used up, so only stars, which may match nothing, can remain: "ab*" matches "ab".
    while (pattern != patternEnd && *pattern == '*') {
        ++pattern;
    }
    return pattern == patternEnd;
}

// One pass over the reply: inserted data is not scanned again, so a "$client" inside a request
// stays as it is. "$$data" gives the literal "$data", and a '$' that starts none of the three
// forms is copied.
std::string Expand(const std::string& reply, const std::string& data, int clientId) {
    std::string out;
    out.reserve(reply.size() + data.size());
    for (std::size_t at = 0; at < reply.size(); ++at) {
        if (reply[at] == '$') {
            if (reply.compare(at, 5, "$data") == 0) {
                out += data;
                // The loop's own increment skips the fifth byte of "$data"; the other two forms
                // count the same way.
                at += 4;
                continue;
            }
            if (reply.compare(at, 7, "$client") == 0) {
                out += std::to_string(clientId);
                at += 6;
                continue;
            }
            if (reply.compare(at, 2, "$$") == 0) {
                out += '$';
                ++at;
                continue;
            }
        }
        out += reply[at];
    }
    return out;
}

}  // namespace

bool RuleSet::Load(const std::string& path, std::string& error) {
    std::string text;
    return vela_tools::TextFile::Read(path, "rules file", text, error) && Parse(text, path, error);
}

bool RuleSet::Parse(const std::string& text, const std::string& origin, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string where = origin + ":" + std::to_string(number) + ": ";
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Rule rule{"Execute", false, "", ""};
        if (line[0] == '@') {
            const std::size_t blank = line.find_first_of(" \t");
            // In "@Execute ping => pong" the blank is at 8, so seven bytes from 1 give "Execute".
            // With no blank the rest of the line is empty and fails the arrow check below.
            const std::string method =
                line.substr(1, blank == std::string::npos ? line.npos : blank - 1);
            if (method == "DeRegisterClient") {
                error = where + "DeRegisterClient gets no reply, so it takes no rule";
                return false;
            }
            if (method != "Execute" && method != "RegisterClient") {
                error =
                    where + "unknown method '@" + method + "' (use @Execute or @RegisterClient)";
                return false;
            }
            rule.method = method;
            line = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
        }
        const std::size_t arrow = FindArrow(line);
        if (arrow == std::string::npos) {
            error = where + "expected 'PATTERN => REPLY'";
            return false;
        }
        rule.pattern = Trim(line.substr(0, arrow));
        // The reply may be empty: "ping =>" is a valid rule, since an arrow may end the line.
        rule.reply = Trim(line.substr(arrow + 2));
        if (!rule.pattern.empty() && rule.pattern[0] == '~') {
            rule.glob = true;
            rule.pattern.erase(0, 1);
            std::size_t at = 0;
            // Steps over each backslash together with the byte it escapes. A pattern of 'a' and
            // one backslash has size 2 but the walk ends at 3, so it is refused; with two
            // backslashes both are 3.
            while (at < rule.pattern.size()) {
                at += rule.pattern[at] == '\\' ? 2 : 1;
            }
            if (at > rule.pattern.size()) {
                error = where + "the pattern ends in a lone '\\'";
                return false;
            }
        }
        // A lone "~" passes as an empty glob, which matches only empty data.
        if (rule.pattern.empty() && !rule.glob) {
            error = where + "empty pattern (write ~* to match every request)";
            return false;
        }
        rules_.push_back(std::move(rule));
    }
    return true;
}

bool RuleSet::Match(const std::string& method, const std::string& data, int clientId,
                    std::string& reply) const {
    for (const Rule& rule : rules_) {
        if (rule.method != method) {
            continue;
        }
        const bool matches =
            rule.glob ? GlobMatch(rule.pattern.data(), rule.pattern.data() + rule.pattern.size(),
                                  data.data(), data.data() + data.size())
                      : rule.pattern == data;
        if (matches) {
            reply = Expand(rule.reply, data, clientId);
            return true;
        }
    }
    return false;
}

}  // namespace vela_server
