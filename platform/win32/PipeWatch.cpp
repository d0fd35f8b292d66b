#include "common/Backend.h"

namespace Corvane::Wexel::Vela::Backend {

// Windows documents no change notice for the pipe namespace that a client could wait on, so no
// watch is ever set: the listener backs off between attempts instead.
struct PipeWatch {};

PipeWatch* WatchPipe(const Core::VelaString& /*name*/) noexcept {
    return nullptr;
}

WatchResult AwaitPipe(PipeWatch& /*watch*/, Deadline /*deadline*/) {
    return WatchResult::kFailed;
}

void WakeWatch(PipeWatch& /*watch*/) noexcept {}

void CloseWatch(PipeWatch* watch) noexcept {
    delete watch;
}

}  // namespace Corvane::Wexel::Vela::Backend
