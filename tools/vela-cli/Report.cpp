#include "Report.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "Json.h"
#include "TextFile.h"
#include "TimelinePage.h"

namespace vela_cli {

using vela_tools::Json;

namespace {

// Text for an HTML element or attribute.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A JSON text that may stand inside a <script> element: outside its strings JSON has no '<',
// and inside them "\u003c" is the same character, so that no "</script>" in the data ends the
// element early.
void AppendScriptSafe(std::string& out, const std::string& json) {
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string Report::Page(const std::string& title, const std::string& lines) {
    const std::string& page = TimelinePage::Text();
    const std::string titleMark = "@TITLE@";
    const std::string dataMark = "@SESSION@";
    std::string out;
    out.reserve(page.size() + lines.size() + lines.size() / 16);
    std::size_t at = 0;
    for (;;) {
        const std::size_t title_at = page.find(titleMark, at);
        const std::size_t data_at = page.find(dataMark, at);
        const std::size_t next = std::min(title_at, data_at);
        out.append(page, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) {
            return out;
        }
        if (next == title_at) {
            out += EscapeHtml(title);
            at = next + titleMark.size();
            continue;
        }
        // One JSON array of the session's lines, each as it was written.
        out += '[';
        std::istringstream in(lines);
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            out += first ? "\n" : ",\n";
            first = false;
            AppendScriptSafe(out, line);
        }
        out += "\n]";
        at = next + dataMark.size();
    }
}

int Report::Write(const std::string& input, const std::string& output) {
    std::string text;
    std::string error;
    if (!vela_tools::TextFile::Read(input, "session", text, error, kMaxBytes)) {
        std::fprintf(stderr, "vela-cli: %s\n", error.c_str());
        return 1;
    }
    // Only whole JSON objects reach the page: a line cut short (a recording ended by force)
    // would make the page's data unreadable as a whole.
    std::string lines;
    lines.reserve(text.size());
    std::istringstream in(text);
    std::string line;
    int number = 0;
    int kept = 0;
    std::vector<vela_tools::Json::Member> members;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (!Json::ReadFlatObject(line, members)) {
            std::fprintf(stderr, "vela-cli: %s:%d: not a JSON object; left out\n", input.c_str(),
                         number);
            continue;
        }
        lines += line;
        lines += '\n';
        ++kept;
    }
    const std::size_t slash = input.find_last_of("/\\");
    const std::string page =
        Page(slash == std::string::npos ? input : input.substr(slash + 1), lines);
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(page.data(), static_cast<std::streamsize>(page.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "vela-cli: %s: cannot write the page\n", output.c_str());
        return 1;
    }
    std::fprintf(stderr, "vela-cli: %s: %d line(s) of %s as a timeline\n", output.c_str(), kept,
                 input.c_str());
    return 0;
}

}  // namespace vela_cli
