#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vela_tools {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace

TextFile::Outcome TextFile::ReadSystem(const std::string& path, std::size_t limit,
                                       std::string& text, std::string& reason) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one. The type is
    // checked on what was opened, not on the name, so that nothing can be swapped in between.
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        reason = std::strerror(errno);
        return Outcome::CannotOpen;
    }
    struct stat status {};
    if (fstat(file.fd, &status) != 0) {
        reason = std::strerror(errno);
        return Outcome::ReadFailed;
    }
    if (S_ISDIR(status.st_mode)) {
        return Outcome::Directory;
    }
    if (!S_ISREG(status.st_mode)) {
        return Outcome::NotRegular;
    }
    if (static_cast<unsigned long long>(status.st_size) > limit) {
        return Outcome::TooLarge;
    }
    text.clear();
    text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = std::strerror(errno);
            return Outcome::ReadFailed;
        }
        if (got == 0) {
            return Outcome::Read;
        }
        // A file that grows while it is read stops at the bound too.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            return Outcome::TooLarge;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace vela_tools
