/*
 * Supplies the POSIX path separator and a stateless check for regular files.
 */
#include <VelaCore/Core/FileSystem/Constants.h>
#include <VelaCore/Core/FileSystem/FileManagement.h>

#include <sys/stat.h>

namespace Corvane::Wexel::Vela::Core::FileSystem {

const char* Constants::GetPathSeparator() noexcept {
    return "/";
}

bool FileManagement::Exists(const char* path) noexcept {
    struct stat info {};
    // Null is ruled out before stat() runs; a dangling link fails stat() and gives false.
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace Corvane::Wexel::Vela::Core::FileSystem
