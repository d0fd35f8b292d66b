// Splitting argument text by the Windows rules, and quoting words so that they split back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CommandLine.h"

namespace {

namespace CommandLine = Corvane::Wexel::Vela::CommandLine;
using Words = std::vector<std::string>;

// Checks the splitting of argument text into words against a table, then the reverse direction:
// quoting and joining words must give text that splits into the same words again. The table fixes
// how blanks, quotes and backslashes are read, and the round trip relies on those same rules.
// Shell characters such as ; and | have no meaning here.
TEST(CommandLineTest, SplitFollowsTheWindowsRules) {
    // In a\\\"b the first two backslashes make one and the third escapes the quote, giving a\"b.
    struct Case {
        std::string text;
        Words words;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("unclosed text)", {"unclosed text"}},
        // Backslashes are literal unless they come before a quote.
        {R"(C:\dir\file a\\b)", {R"(C:\dir\file)", R"(a\\b)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("dir\\" next)", {R"(dir\)", "next"}},
        {R"("trail\")", {R"(trail")"}},
        // "" inside quotes is a literal quote and ends the quoted part.
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"("""")", {R"(")"}},
        {R"(""")", {R"(")"}},
        {"; $(x) | &", {";", "$(x)", "|", "&"}},
        {"line\nfeed", {"line\nfeed"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.words, CommandLine::Split(c.text)) << "text: " << c.text;
    }
}

TEST(CommandLineTest, JoinedWordsSplitBackUnchanged) {
    const Words words = {
        "",          "plain",
        " ",         "two words",
        "\"",        "\\",
        "a\\",       "a b\\",
        "\\\"",      "\\\\\"\\\\",
        "x\"\"y",    "\t",
        "new\nline", "C:\\Program Files\\",
        "\"\"",      "; $(rm -rf x) | & `y` 'z'",
    };
    // Joined as one text, the empty word has to survive as a pair of quotes or the count would
    // change.
    EXPECT_EQ(words, CommandLine::Split(CommandLine::Join(words)));
    for (const std::string& word : words) {
        EXPECT_EQ(Words{word}, CommandLine::Split(CommandLine::Quote(word))) << "word: " << word;
    }
    EXPECT_EQ("", CommandLine::Join({}));
    EXPECT_EQ("plain", CommandLine::Quote("plain"));
    EXPECT_EQ(R"(C:\dir\file)", CommandLine::Quote(R"(C:\dir\file)"));
    // The blank forces quotes, and the final backslash is doubled so that it does not escape the
    // closing one. Without a blank, backslashes stay single, as in the line above.
    EXPECT_EQ(R"("a b\\")", CommandLine::Quote(R"(a b\)"));
}

}  // namespace
