#ifndef VELA_SERVER_READYFILE_H
#define VELA_SERVER_READYFILE_H

#include <string>

namespace vela_server {

// The file by which a server says that it serves and by which a script or a test stops it: it
// holds the server's process id on one line. The server writes it once both pipes accept
// clients, stops when it is removed, and removes it at a clean stop.
class ReadyFile {
public:
    // Writes this process's id to `path`, whole: a reader sees the old state or the new file,
    // never a part of it. False with `error` set.
    static bool Write(const std::string& path, std::string& error);
    // The process id that `path` holds; -1 with `error` set when it is missing or holds none.
    static int Read(const std::string& path, std::string& error);
    static bool Exists(const std::string& path);
    // Removes `path`; true when it is gone (also when it was never there).
    static bool Remove(const std::string& path, std::string& error);
    // Removes `path` only while it still names this process: a server started after this one
    // may have written it since.
    static void RemoveIfOwn(const std::string& path);
};

}  // namespace vela_server

#endif
