#ifndef VELA_TOOLS_READYFILE_H
#define VELA_TOOLS_READYFILE_H

#include <string>

namespace vela_tools {

// The file by which a server (vela-server, vela-cli tap) says that it serves and by which a script
// or a test stops it: it holds the server's process id on one line. The server writes it once
// both pipes accept clients, stops when it is removed, and removes it at a clean stop.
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

    // A server in the background leaves its exit status, and what it has to say about it,
    // beside its ready file (PATH.exit) for the command that stops it: WriteExit writes it,
    // TakeExit reads and removes it (-1: none).
    static void WriteExit(const std::string& path, int status, const std::string& text);
    static int TakeExit(const std::string& path, std::string& text);

    // Until a stop is requested: requests it (StopSignal) once `path` is removed, or once
    // `exitAfterSeconds` have passed (0: no bound; an empty path: no file), saying so on
    // standard error as `tool`.
    static void Watch(const std::string& tool, const std::string& path, long exitAfterSeconds);
};

}  // namespace vela_tools

#endif
