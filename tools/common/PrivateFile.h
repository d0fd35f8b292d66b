#ifndef VELA_TOOLS_PRIVATEFILE_H
#define VELA_TOOLS_PRIVATEFILE_H

// A file that only its owner may read, for what a user would not share (a recording of requests
// that may carry secrets). The system part lives in posix/ and win32/.

#include <cstdio>
#include <string>

namespace vela_tools {

class PrivateFile {
public:
    // Creates `path` anew for writing (a file already there is removed first, so that nothing
    // keeps its permissions or an open handle to it): mode 0600 on POSIX, on Windows a protected
    // DACL that grants this user and LocalSystem access and nobody else. Null with `error` set.
    static std::FILE* Create(const std::string& path, std::string& error);
};

}  // namespace vela_tools

#endif
