// The tools' manual pages as the build makes them from their guide (tools/manual/ManualPage.h).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ManualPage.h"

using vela_manual::ManualPage;

namespace {

// A guide with one tool, whose section holds `body` after its summary and synopsis.
std::string Guide(const std::string& body) {
    return "# Tools\n\nAn introduction that no page shows.\n\n## demo\n\n*a tool for tests*\n\n"
           "    demo [--flag] FILE\n    other line\n\n" +
           body + "\n## other\n\n*not this one*\n\n    other\n\nThe other tool's text.\n";
}

std::string Page(const std::string& body) {
    return ManualPage::FromGuide(Guide(body), "demo", "1.2.3.4", {"other", "third"});
}

TEST(ManualPage, FrameNameSynopsisSectionsAndSeeAlso) {
    const std::string page = Page("The description.\n\n### Exit status\n\n0 on success.\n");
    EXPECT_NE(page.find(".TH DEMO 1 \"\" \"VelaCoreSDK 1.2.3.4\""), std::string::npos) << page;
    EXPECT_NE(page.find(".SH NAME\ndemo \\- a tool for tests\n"), std::string::npos) << page;
    // The synopsis loses its four-space indent and keeps its line breaks between .nf and .fi. The
    // tool's name turns bold, and the two minus signs of --flag become \-\-.
    EXPECT_NE(page.find(".SH SYNOPSIS\n.nf\n\\fBdemo\\fR [\\-\\-flag] FILE\nother line\n.fi\n"),
              std::string::npos)
        << page;
    // Text before the first ### heading goes under DESCRIPTION, and the heading itself becomes a
    // section title in capitals.
    EXPECT_NE(page.find(".SH DESCRIPTION\nThe description.\n.SH EXIT STATUS\n0 on success.\n"),
              std::string::npos)
        << page;
    // A comma follows each related tool except the last, so the order of the list given to
    // FromGuide matters here.
    EXPECT_NE(page.find(".SH SEE ALSO\n.BR other (1) ,\n.BR third (1)\n"), std::string::npos)
        << page;
    // Nothing of the text around the section.
    EXPECT_EQ(page.find("introduction"), std::string::npos);
    EXPECT_EQ(page.find("other tool's"), std::string::npos);
}

TEST(ManualPage, BlocksAndInlineFormsInRoff) {
    struct Case {
        const char* markdown;
        const char* roff;  // a part of the page
    };
    // A dot or straight quote at the start of an output line would be read as a roff request,
    // hence the \& in front of it, inside code blocks too. In a table the first cell becomes the
    // tag and the second its text; a third is labelled with its column's header, as in "Since: 3".
    // A bar inside a code span does not split the cell.
    const Case cases[] = {
        // Code is literal: minus signs, straight quotes; prose keeps hyphens and apostrophes.
        {"Use `--pipe 'x'` for a one-line name's sake.",
         "Use \\fB\\-\\-pipe \\(aqx\\(aq\\fR for a one-line name's sake.\n"},
        {"`\\\\.\\pipe\\NAME` and ~ and ^, then \xE2\x80\xA6",
         "\\fB\\e\\e.\\epipe\\eNAME\\fR and \\(ti and \\(ha, then \\[u2026]\n"},
        {"A code span ` => ` loses a blank at each end.", "span \\fB=>\\fR loses"},
        {"See [protocol.md](protocol.md) and *the rest*.",
         "See protocol.md and \\fIthe rest\\fR.\n"},
        {"A line\n.starting with a dot\n'or a quote", "A line\n\\&.starting with a dot\n\\&'or"},
        {"First.\n\nSecond.", "First.\n.PP\nSecond.\n"},
        {"- one\n  continued\n- two", ".IP \\(bu 2\none\ncontinued\n.IP \\(bu 2\ntwo\n"},
        {"Before:\n\n    --x 'y'\n    .dot\n\n    after a blank\n\nAfter.",
         ".PP\n.RS 4\n.EX\n\\-\\-x \\(aqy\\(aq\n\\&.dot\n\nafter a blank\n.EE\n.RE\n.PP\nAfter.\n"},
        {"| Option | Meaning | Since |\n|---|---|---|\n| `--a` | does a `|` b | 3 |",
         ".TP\n\\fB\\-\\-a\\fR\ndoes a \\fB|\\fR b\n.br\nSince: 3\n"},
        {"| A | B |\n|---|---|\n| x | y |\n\nText after.", ".TP\nx\ny\n.PP\nText after.\n"},
    };
    for (const Case& c : cases) {
        const std::string page = Page(c.markdown);
        // The expected text is searched for in the page, so a case can leave out the frame around
        // it. A failure prints the whole page.
        EXPECT_NE(page.find(c.roff), std::string::npos) << c.markdown << "\n---\n" << page;
    }
}

TEST(ManualPage, WhatAPageCannotShowIsRefusedWithItsLine) {
    struct Case {
        std::string guide;
        const char* message;
    };
    const Case cases[] = {
        {"# Tools\n\n## other\n\n*x*\n\n    other\n", "no section '## demo'"},
        {"## demo\n\nNo summary.\n", "line 3: the section of demo does not start with its summary"},
        {"## demo\n\n*a summary*\n\nNo synopsis.\n", "line 5: the summary of demo is not followed"},
        {Guide("An `unclosed span."), "line 12: a code span without its closing backquote"},
        {Guide("| A | B |\n|---|---|\n| one |"), "line 14: a table row with another number"},
        {Guide("| A | B |\n| x | y |"), "line 12: a table without a header row"},
        {Guide("#### Deeper"), "line 12: a heading other than '### '"},
        {Guide("- item\nnot indented"), "line 13: a line under a list item"},
        {Guide("Bad \xFF byte."), "line 12: text that is not UTF-8"},
    };
    for (const Case& c : cases) {
        try {
            ManualPage::FromGuide(c.guide, "demo", "1", {});
            ADD_FAILURE() << "accepted:\n" << c.guide;
        } catch (const std::runtime_error& error) {
            // Position 0 means that the message must begin with the expected text; what follows it
            // is left open.
            EXPECT_EQ(std::string(error.what()).find(c.message), 0u)
                << error.what() << "\nwanted: " << c.message;
        }
    }
}

}  // namespace
