#ifndef VELA_MANUAL_MANUALPAGE_H
#define VELA_MANUAL_MANUALPAGE_H

// A tool's manual page, made from its section of the tools' guide (docs/tools.md), so that the
// page and the guide cannot say different things. The section runs from the line "## TOOL" to
// the next "## " heading:
//
//     ## vela-server
//
//     *the one-line summary of the NAME section*
//
//         the synopsis, an indented code block
//
//     the description: paragraphs, "- " lists, "| |" tables and indented code blocks
//
//     ### Options        each level-3 heading starts a section of the page (OPTIONS)
//
// Inline, `code` is set in bold, *text* in italics and a link [text](target) as its text. A
// table becomes one tagged paragraph a row: the first cell is the tag, the second the text,
// and any further cell follows under its column's name.

#include <string>
#include <vector>

namespace vela_manual {

class ManualPage {
public:
    // The page of `tool` in man(7) form: `version` goes into its title line, `seeAlso` (other
    // tools, in section 1) into its SEE ALSO section. Throws std::runtime_error naming the line
    // when the section is missing or holds what a page cannot show.
    static std::string FromGuide(const std::string& guide, const std::string& tool,
                                 const std::string& version,
                                 const std::vector<std::string>& seeAlso);
};

}  // namespace vela_manual

#endif
