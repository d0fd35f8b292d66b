#include "ManualPage.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vela_manual {

namespace {

struct Line {
    std::string text;
    std::size_t number;  // in the guide, for messages
};

[[noreturn]] void Fail(const Line& line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line.number) + ": " + what);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

std::size_t Indent(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text.size() : first;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Appends `text` with every character that roff would read as markup, or set otherwise than
// typed, escaped. In `literal` text (code, which a reader copies into a shell) a '-' is a minus
// sign and a quote a straight one; in prose they stay a hyphen and an apostrophe. Characters
// beyond ASCII go by their code point, so that the page itself is ASCII.
void AppendEscaped(std::string& out, const std::string& text, bool literal, const Line& line) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
            if (length == 0 || i + length > text.size()) {
                Fail(line, "text that is not UTF-8");
            }
            unsigned long point = byte & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    Fail(line, "text that is not UTF-8");
                }
                point = (point << 6) | (next & 0x3F);
            }
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\[u%04lX]", point);
            out += escape;
            i += length - 1;
            continue;
        }
        switch (byte) {
            case '\\':
                out += "\\e";
                break;
            case '-':
                out += literal ? "\\-" : "-";
                break;
            case '\'':
                out += literal ? "\\(aq" : "'";
                break;
            case '`':
                out += "\\(ga";
                break;
            case '~':
                out += "\\(ti";
                break;
            case '^':
                out += "\\(ha";
                break;
            default:
                out += static_cast<char>(byte);
        }
    }
}

// Markdown's inline forms in roff. Code spans may run over a line end; nothing else does.
std::string Inline(const std::string& text, const Line& line) {
    std::string out;
    std::string plain;
    const auto flush = [&] {
        AppendEscaped(out, plain, false, line);
        plain.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '`') {
            const std::size_t end = text.find('`', i + 1);
            if (end == std::string::npos) {
                Fail(line, "a code span without its closing backquote");
            }
            flush();
            std::string code = text.substr(i + 1, end - i - 1);
            // As Markdown shows it: one blank at each end goes when there is one at both.
            if (code.size() > 2 && code.front() == ' ' && code.back() == ' ' && !IsBlank(code)) {
                code = code.substr(1, code.size() - 2);
            }
            out += "\\fB";
            AppendEscaped(out, code, true, line);
            out += "\\fR";
            i = end;
        } else if (c == '*' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '*') {
            const std::size_t end = text.find('*', i + 1);
            if (end == std::string::npos) {
                plain += c;
                continue;
            }
            flush();
            out += "\\fI" + Inline(text.substr(i + 1, end - i - 1), line) + "\\fR";
            i = end;
        } else if (c == '[') {
            const std::size_t close = text.find(']', i + 1);
            const std::size_t end =
                close == std::string::npos || close + 1 == text.size() || text[close + 1] != '('
                    ? std::string::npos
                    : text.find(')', close);
            if (end == std::string::npos) {
                plain += c;
                continue;
            }
            flush();
            out += Inline(text.substr(i + 1, close - i - 1), line);
            i = end;
        } else if (c == '\\' && i + 1 < text.size() &&
                   std::ispunct(static_cast<unsigned char>(text[i + 1]))) {
            plain += text[++i];  // Markdown's escape of a punctuation character
        } else {
            plain += c;
        }
    }
    flush();
    return out;
}

// Writes `text` as input lines: each line of it one, none starting with a control character.
void AppendTextLines(std::string& page, const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string piece = Trim(text.substr(start, end - start));
        if (!piece.empty()) {
            if (piece[0] == '.' || piece[0] == '\'') {
                page += "\\&";
            }
            page += piece + "\n";
        }
        start = end + 1;
    }
}

std::vector<std::string> Cells(const Line& line) {
    const std::string row = Trim(line.text);
    if (row.size() < 2 || row.back() != '|') {
        Fail(line, "a table row that does not end in '|'");
    }
    std::vector<std::string> cells;
    std::string cell;
    bool code = false;
    for (std::size_t i = 1; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '`') {
            code = !code;
        }
        if (c == '|' && !code) {
            cells.push_back(Trim(cell));
            cell.clear();
        } else if (c == '\\' && !code && i + 1 < row.size() && row[i + 1] == '|') {
            cell += row[++i];
        } else {
            cell += c;
        }
    }
    return cells;
}

class PageWriter {
public:
    explicit PageWriter(std::string& page) : page_(page) {}

    void Heading(const std::string& name) {
        page_ += ".SH " + name + "\n";
        fresh_ = true;
        after_tagged_ = false;
    }

    // The blocks of `lines`, a part of the section between two headings.
    void Blocks(const std::vector<Line>& lines) {
        std::size_t i = 0;
        while (i < lines.size()) {
            const std::string& text = lines[i].text;
            if (IsBlank(text)) {
                ++i;
            } else if (StartsWith(text, "#")) {
                Fail(lines[i], "a heading other than '### ' inside a tool's section");
            } else if (Indent(text) >= 4) {
                i = Code(lines, i);
            } else if (StartsWith(text, "|")) {
                i = Table(lines, i);
            } else if (StartsWith(text, "- ")) {
                i = List(lines, i);
            } else {
                i = Paragraph(lines, i);
            }
        }
    }

    // An indented code block as it stands, without the indent.
    std::size_t Code(const std::vector<Line>& lines, std::size_t i) {
        std::vector<std::string> code;
        std::size_t end = i;
        while (end < lines.size() && (IsBlank(lines[end].text) || Indent(lines[end].text) >= 4)) {
            ++end;
        }
        while (end > i && IsBlank(lines[end - 1].text)) {
            --end;
        }
        Break();
        page_ += ".RS 4\n.EX\n";
        for (std::size_t k = i; k < end; ++k) {
            const std::string text = IsBlank(lines[k].text) ? "" : lines[k].text.substr(4);
            if (!text.empty() && (text[0] == '.' || text[0] == '\'')) {
                page_ += "\\&";
            }
            AppendEscaped(page_, text, true, lines[k]);
            page_ += "\n";
        }
        page_ += ".EE\n.RE\n";
        fresh_ = false;
        return end;
    }

    // The first column tags each row's paragraph; further columns follow under their names.
    std::size_t Table(const std::vector<Line>& lines, std::size_t i) {
        std::size_t end = i;
        while (end < lines.size() && StartsWith(lines[end].text, "|")) {
            ++end;
        }
        if (end - i < 3 || Trim(lines[i + 1].text).find_first_not_of("|-: ") != std::string::npos) {
            Fail(lines[i], "a table without a header row, its '|---|' line and a row");
        }
        const std::vector<std::string> header = Cells(lines[i]);
        if (header.size() < 2) {
            Fail(lines[i], "a table of fewer than two columns");
        }
        for (std::size_t row = i + 2; row < end; ++row) {
            const std::vector<std::string> cells = Cells(lines[row]);
            if (cells.size() != header.size()) {
                Fail(lines[row], "a table row with another number of cells than its header");
            }
            page_ += ".TP\n";
            AppendTextLines(page_, Inline(cells[0], lines[row]));
            AppendTextLines(page_, Inline(cells[1], lines[row]));
            for (std::size_t column = 2; column < cells.size(); ++column) {
                page_ += ".br\n";
                AppendTextLines(page_, Inline(header[column] + ": " + cells[column], lines[row]));
            }
        }
        fresh_ = false;
        after_tagged_ = true;
        return end;
    }

    // "- " items, each continued by the lines indented under it.
    std::size_t List(const std::vector<Line>& lines, std::size_t i) {
        while (i < lines.size() && StartsWith(lines[i].text, "- ")) {
            std::string item = lines[i].text.substr(2);
            const Line& first = lines[i];
            ++i;
            while (i < lines.size() && !IsBlank(lines[i].text) && Indent(lines[i].text) >= 2 &&
                   Indent(lines[i].text) < 4) {
                item += "\n" + lines[i].text;
                ++i;
            }
            if (i < lines.size() && !IsBlank(lines[i].text) && !StartsWith(lines[i].text, "- ")) {
                Fail(lines[i],
                     "a line under a list item that is neither indented by two nor "
                     "after a blank line");
            }
            page_ += ".IP \\(bu 2\n";
            AppendTextLines(page_, Inline(item, first));
            const std::size_t next = i + 1;
            if (i < lines.size() && IsBlank(lines[i].text) && next < lines.size() &&
                StartsWith(lines[next].text, "- ")) {
                i = next;  // a blank line between items
            }
        }
        fresh_ = false;
        after_tagged_ = true;
        return i;
    }

    std::size_t Paragraph(const std::vector<Line>& lines, std::size_t i) {
        std::string text;
        const Line& first = lines[i];
        while (i < lines.size() && !IsBlank(lines[i].text) && Indent(lines[i].text) < 4 &&
               !StartsWith(lines[i].text, "|") && !StartsWith(lines[i].text, "#") &&
               !StartsWith(lines[i].text, "- ")) {
            text += (text.empty() ? "" : "\n") + lines[i].text;
            ++i;
        }
        Break();
        AppendTextLines(page_, Inline(text, first));
        fresh_ = false;
        return i;
    }

private:
    // A new paragraph at the left margin, unless the section has just begun.
    void Break() {
        if (!fresh_ || after_tagged_) {
            page_ += ".PP\n";
        }
        after_tagged_ = false;
    }

    std::string& page_;
    bool fresh_ = true;
    bool after_tagged_ = false;
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    std::size_t number = 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back({line, number++});
        start = end + 1;
    }
    return lines;
}

std::string Upper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace

std::string ManualPage::FromGuide(const std::string& guide, const std::string& tool,
                                  const std::string& version,
                                  const std::vector<std::string>& seeAlso) {
    const std::vector<Line> lines = SplitLines(guide);
    std::size_t i = 0;
    while (i < lines.size() && lines[i].text != "## " + tool) {
        ++i;
    }
    if (i == lines.size()) {
        throw std::runtime_error("no section '## " + tool + "'");
    }
    const Line& heading = lines[i];
    std::size_t end = ++i;
    while (end < lines.size() &&
           !(StartsWith(lines[end].text, "## ") || StartsWith(lines[end].text, "# "))) {
        ++end;
    }
    const auto skipBlank = [&] {
        while (i < end && IsBlank(lines[i].text)) {
            ++i;
        }
    };

    skipBlank();
    const std::string summary = i < end ? Trim(lines[i].text) : std::string();
    if (summary.size() < 3 || summary.front() != '*' || summary.back() != '*') {
        Fail(i < end ? lines[i] : heading,
             "the section of " + tool + " does not start with its summary, *in italics*");
    }
    ++i;
    skipBlank();
    if (i == end || Indent(lines[i].text) < 4) {
        Fail(i < end ? lines[i] : heading,
             "the summary of " + tool + " is not followed by the synopsis, a code block");
    }

    std::string page;
    page += ".\\\" Made by the build from docs/tools.md: edit that file, not this page.\n";
    std::string title;
    AppendEscaped(title, Upper(tool), true, heading);
    std::string source;
    AppendEscaped(source, "VelaCoreSDK " + version, false, heading);
    // No hyphenation (the man macros turn it on again at each paragraph unless HY is 0) and a
    // ragged right edge: option names, paths and the words a reader searches for stay whole.
    page += ".nr HY 0\n";
    page += ".TH " + title + " 1 \"\" \"" + source + "\" \"VelaCoreSDK developer tools\"\n";
    page += ".nh\n.ad l\n";
    page += ".SH NAME\n";
    AppendEscaped(page, tool, true, heading);
    page += " \\- " + Inline(summary.substr(1, summary.size() - 2), lines[i - 1]) + "\n";

    page += ".SH SYNOPSIS\n.nf\n";
    for (; i < end && !IsBlank(lines[i].text) && Indent(lines[i].text) >= 4; ++i) {
        const std::string text = lines[i].text.substr(4);
        if (StartsWith(text, tool + " ") || text == tool) {
            page += "\\fB";
            AppendEscaped(page, tool, true, lines[i]);
            page += "\\fR";
            AppendEscaped(page, text.substr(tool.size()), true, lines[i]);
        } else {
            AppendEscaped(page, text, true, lines[i]);
        }
        page += "\n";
    }
    page += ".fi\n";

    PageWriter writer(page);
    writer.Heading("DESCRIPTION");
    std::vector<Line> part;
    for (; i < end; ++i) {
        const std::string& text = lines[i].text;
        if (StartsWith(text, "### ")) {
            writer.Blocks(part);
            part.clear();
            std::string name;
            AppendEscaped(name, Upper(Trim(text.substr(4))), false, lines[i]);
            writer.Heading(name);
        } else {
            part.push_back(lines[i]);
        }
    }
    writer.Blocks(part);

    if (!seeAlso.empty()) {
        writer.Heading("SEE ALSO");
        for (std::size_t k = 0; k < seeAlso.size(); ++k) {
            std::string name;
            AppendEscaped(name, seeAlso[k], true, heading);
            page += ".BR " + name + " (1)" + (k + 1 < seeAlso.size() ? " ,\n" : "\n");
        }
    }
    return page;
}

}  // namespace vela_manual
