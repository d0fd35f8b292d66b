/*
 * Turns the outcome of the system's own read into one error line that names the file, what it is
 * for and the cause. A successful read returns before any message is built and leaves the caller's
 * error as it was.
 */
#include "TextFile.h"

namespace vela_tools {

bool TextFile::Read(const std::string& path, const char* what, std::string& text,
                    std::string& error, std::size_t limit) {
    std::string reason;
    const Outcome outcome = ReadSystem(path, limit, text, reason);
    const std::string file = path + ": ";
    switch (outcome) {
        case Outcome::Read:
            return true;
        case Outcome::CannotOpen:
            error = file + "cannot read the " + what + ": " + reason;
            break;
        case Outcome::Directory:
            error = file + "the " + what + " is a directory";
            break;
        case Outcome::NotRegular:
            error = file + "the " + what + " is not a regular file";
            break;
        case Outcome::TooLarge:
            // Whole mebibytes, rounded down: 16777216 >> 20 gives 16.
            error =
                file + "the " + what + " is larger than " + std::to_string(limit >> 20) + " MiB";
            break;
        case Outcome::ReadFailed:
            error = file + "reading the " + what + " failed: " + reason;
            break;
    }
    // A read that failed midway may have left part of the file here.
    text.clear();
    return false;
}

}  // namespace vela_tools
