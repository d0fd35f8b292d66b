#ifndef VELA_TOOLS_TEXTFILE_H
#define VELA_TOOLS_TEXTFILE_H

// Reading one of the tools' input files whole (a rules file, an events file, a ready file): only
// a regular file, at most a bound, every read checked. Opening never blocks, so that a FIFO or a
// device given by mistake is refused at once instead of holding the program (and its stop) up.

#include <cstddef>
#include <string>

namespace vela_tools {

class TextFile {
public:
    // Larger than any rules or events file a person writes, small enough to read whole.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    // Reads `path` into `text`. On failure returns false with `error` one line that names the
    // file, what it is for (`what`, "rules file") and why: "PATH: cannot read the rules file:
    // REASON", "PATH: the rules file is a directory", "... is not a regular file", "... is larger
    // than 16 MiB".
    static bool Read(const std::string& path, const char* what, std::string& text,
                     std::string& error, std::size_t limit = kMaxBytes);

private:
    enum class Outcome { Read, CannotOpen, Directory, NotRegular, TooLarge, ReadFailed };
    // The system part (posix/, win32/): `reason` is set for CannotOpen and ReadFailed.
    static Outcome ReadSystem(const std::string& path, std::size_t limit, std::string& text,
                              std::string& reason);
};

}  // namespace vela_tools

#endif
