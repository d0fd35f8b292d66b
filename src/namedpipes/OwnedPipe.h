#ifndef VELASDK_NAMEDPIPES_OWNEDPIPE_H
#define VELASDK_NAMEDPIPES_OWNEDPIPE_H

#include <VelaCore/Communication/Pipes/Utils.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The owner of a pipe handle as Communication::Pipes::Utils gives it out: it holds one handle, an
// open pipe or a value that means no pipe, and closes it when it goes. Not thread-safe: its owner
// guards it.
class OwnedPipe {
public:
    OwnedPipe() noexcept = default;
    // Hands the handle it holds, whatever its value, to ClosePipe (which ignores one that means
    // no pipe).
    ~OwnedPipe() { Pipes::ClosePipe(handle_); }
    OwnedPipe(const OwnedPipe&) = delete;
    OwnedPipe& operator=(const OwnedPipe&) = delete;

    void* Get() const noexcept { return handle_; }
    bool IsOpen() const noexcept { return !Pipes::IsNoPipe(handle_); }

    // Takes `handle` (as OpenPipe returned it: open, null or all bits set), closing an open pipe
    // held before.
    void Reset(void* handle) noexcept {
        if (IsOpen()) {
            Pipes::ClosePipe(handle_);
        }
        handle_ = handle;
    }
    // Closes an open pipe and holds no pipe.
    void Close() noexcept { Reset(Pipes::NoPipe()); }

private:
    using Pipes = Vela::Communication::Pipes::Utils;
    void* handle_ = Pipes::NoPipe();
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
