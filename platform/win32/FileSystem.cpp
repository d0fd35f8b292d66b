/*
 * Supplies the Windows path separator and a file test that reports its failures as absence.
 */
#include <VelaCore/Core/FileSystem/Constants.h>
#include <VelaCore/Core/FileSystem/FileManagement.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Core::FileSystem {

const char* Constants::GetPathSeparator() noexcept {
    return "\\";
}

bool FileManagement::Exists(const char* path) noexcept {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // Building the wide string may throw bad_alloc, which must not leave a noexcept function.
    try {
        std::wstring wide;
        if (!Win32::Widen(path, std::strlen(path), wide)) {
            return false;
        }
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        // A directory (0x10) fails the mask test; an ordinary file with 0x20 passes.
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace Corvane::Wexel::Vela::Core::FileSystem
