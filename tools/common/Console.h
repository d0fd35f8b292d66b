#ifndef VELA_TOOLS_CONSOLE_H
#define VELA_TOOLS_CONSOLE_H

namespace vela_tools {

class Console {
public:
    // Makes standard output carry bytes unchanged: on Windows it would otherwise turn every
    // line feed, those inside a server's reply included, into CR LF. Nothing to do on POSIX.
    static void UseBinaryOutput();
};

}  // namespace vela_tools

#endif
