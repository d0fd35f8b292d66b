#ifndef VELACORE_CORE_FILESYSTEM_FILEMANAGEMENT_H
#define VELACORE_CORE_FILESYSTEM_FILEMANAGEMENT_H

#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core::FileSystem {

class VELACORE_API FileManagement {
public:
    // True when `path` names an existing regular file (after following links); false for
    // folders, missing paths and null.
    static bool Exists(const char* path) noexcept;
};

}  // namespace Corvane::Wexel::Vela::Core::FileSystem

#endif
