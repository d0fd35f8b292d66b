#ifndef VELA_CLI_TIMELINEPAGE_H
#define VELA_CLI_TIMELINEPAGE_H

#include <string>

namespace vela_cli {

// The report's page (report/timeline.html, built into the program): HTML with its styles and
// script inline, "@TITLE@" where the session's name goes and "@SESSION@" where its lines go, as
// one JSON array.
class TimelinePage {
public:
    static const std::string& Text();
};

}  // namespace vela_cli

#endif
