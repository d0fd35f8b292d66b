#ifndef VELA_TEST_SUPPORT_LAUNCHWORDS_H
#define VELA_TEST_SUPPORT_LAUNCHWORDS_H

// The launch test's table, the same on every system: the argument text a client gives to
// LaunchApplication and the words the launched program must receive after its own name. The
// text is split by the Windows command-line rules everywhere, and nothing in it reaches a shell.

#include <string>
#include <vector>

namespace vela_test {

struct LaunchWordsCase {
    const char* arguments;
    std::vector<std::string> words;
};

inline const std::vector<LaunchWordsCase>& LaunchWordsCases() {
    static const std::vector<LaunchWordsCase> cases = {
        {"", {}},
        {"plain  two\tthree", {"plain", "two", "three"}},
        {R"("with spaces" "" "say \"hi\"")", {"with spaces", "", "say \"hi\""}},
        {R"(C:\trailing\ "C:\quoted dir\\" a\\\"b back\slash "end\\")",
         {"C:\\trailing\\", "C:\\quoted dir\\", "a\\\"b", "back\\slash", "end\\"}},
        {R"x(; $(x) "$(touch pwned)" | & % ^ < > >out `id` 'single')x",
         {";", "$(x)", "$(touch pwned)", "|", "&", "%", "^", "<", ">", ">out", "`id`",
          "'single'"}},
    };
    return cases;
}

}  // namespace vela_test

#endif
