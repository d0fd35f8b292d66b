# Writes OUTPUT, a C++ source that defines vela_cli::TimelinePage::Text() as the bytes of INPUT.
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -P Embed.cmake) at build time, so that an edit
# of the page rebuilds the program.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Made from report/timeline.html by report/Embed.cmake: edit that page instead.
#include \"TimelinePage.h\"

namespace vela_cli {

namespace {

const char kPage[] = {
${bytes}};

}  // namespace

const std::string& TimelinePage::Text() {
    static const std::string text(kPage, sizeof kPage);
    return text;
}

}  // namespace vela_cli
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
