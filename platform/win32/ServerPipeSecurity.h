#ifndef VELACORE_WIN32_SERVERPIPESECURITY_H
#define VELACORE_WIN32_SERVERPIPESECURITY_H

// The security a pipe server gives every instance of its pipe, in place of the system's default
// (which, depending on the account, can let other users of the machine open the pipe): a
// protected DACL that allows the server's own user and LocalSystem full access and nobody else.
// The handles it is used for are not inheritable.

#include <windows.h>

#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Win32 {

class ServerPipeSecurity {
public:
    // Throws std::runtime_error when the descriptor cannot be made: a pipe is never created with
    // the default one instead.
    ServerPipeSecurity();
    ServerPipeSecurity(const ServerPipeSecurity&) = delete;
    ServerPipeSecurity& operator=(const ServerPipeSecurity&) = delete;

    // For CreateNamedPipeW; valid as long as this object.
    SECURITY_ATTRIBUTES* Attributes() noexcept { return &attributes_; }
    PSECURITY_DESCRIPTOR Descriptor() const noexcept { return descriptor_.get(); }

private:
    UniqueLocal descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace Corvane::Wexel::Vela::Win32

#endif
