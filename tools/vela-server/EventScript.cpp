/*
 * Turns an events file into a list of timed events. Load reads the file and hands its text to
 * Parse, which checks each line's delay itself and leaves the rest to SplitEventLine, the splitter
 * that also serves standard input. Events are appended in file order, and parsing ends at the
 * first bad line.
 */
#include "EventScript.h"

#include <sstream>

#include "Text.h"
#include "TextFile.h"

namespace vela_server {

bool EventScript::SplitEventLine(const std::string& line, std::string& type, std::string& data) {
    const std::string text = Trim(line);
    if (text.empty()) {
        return false;
    }
    std::size_t blank = 0;
    while (blank < text.size() && !IsBlank(text[blank])) {
        ++blank;
    }
    // Without a blank in the text, blank equals text.size(): the whole text is the type and data
    // is empty, which is valid.
    type = text.substr(0, blank);
    data = Trim(text.substr(blank));
    return true;
}

bool EventScript::Load(const std::string& path, std::string& error) {
    std::string text;
    return vela_tools::TextFile::Read(path, "events file", text, error) && Parse(text, path, error);
}

bool EventScript::Parse(const std::string& text, const std::string& origin, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string where = origin + ":" + std::to_string(number) + ": ";
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
            ++digits;
        }
        // At most nine digits keep std::stol in range even where long has 32 bits. The digits must
        // end at a blank or the line's end, so "100ms tick" is refused.
        if (digits == 0 || digits > 9 || (digits < line.size() && !IsBlank(line[digits]))) {
            error = where + "expected 'DELAY_MS TYPE DATA' with DELAY_MS a number of milliseconds";
            return false;
        }
        Event event{std::stol(line.substr(0, digits)), "", ""};
        if (!SplitEventLine(line.substr(digits), event.type, event.data)) {
            error = where + "the event type is missing after the delay";
            return false;
        }
        events_.push_back(std::move(event));
    }
    return true;
}

}  // namespace vela_server
