#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vela_tools {

std::FILE* PrivateFile::Create(const std::string& path, std::string& error) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = path + ": cannot replace the file: " + std::strerror(errno);
        return nullptr;
    }
    // O_EXCL: a file that appeared since the unlink is not taken over with its permissions.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path + ": cannot create the file: " + std::strerror(errno);
        return nullptr;
    }
    // The mode asked for at creation passes through the umask, which can only narrow it.
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = path + ": cannot write the file: " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

}  // namespace vela_tools
