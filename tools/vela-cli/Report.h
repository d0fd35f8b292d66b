#ifndef VELA_CLI_REPORT_H
#define VELA_CLI_REPORT_H

#include <string>

namespace vela_cli {

// vela-cli report: a session (an exchange log, or the recording of vela-cli tap) as one HTML page
// that needs nothing else: its styles, its script and the session itself inside it. The page
// draws the session as a timeline, one lane per client, and shows the JSON of what is selected.
class Report {
public:
    // Reads the session `input` and writes the page `output`. Lines that are not JSON objects
    // are left out, each named on standard error. Returns the exit status: 0 when the page is
    // written, 1 when the input cannot be read or the page not written.
    static int Write(const std::string& input, const std::string& output);

    // The page for `lines` (JSON objects, one a line), titled `title`.
    static std::string Page(const std::string& title, const std::string& lines);

    // The largest session it reads.
    static constexpr std::size_t kMaxBytes = 1024u * 1024 * 1024;
};

}  // namespace vela_cli

#endif
