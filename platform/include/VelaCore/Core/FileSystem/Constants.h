#ifndef VELACORE_CORE_FILESYSTEM_CONSTANTS_H
#define VELACORE_CORE_FILESYSTEM_CONSTANTS_H

#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core::FileSystem {

class VELACORE_API Constants {
public:
    // The text that joins a folder and a file name: "/" on POSIX, "\" on Windows.
    static const char* GetPathSeparator() noexcept;
};

}  // namespace Corvane::Wexel::Vela::Core::FileSystem

#endif
