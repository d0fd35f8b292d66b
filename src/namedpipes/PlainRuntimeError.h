#ifndef VELASDK_NAMEDPIPES_PLAINRUNTIMEERROR_H
#define VELASDK_NAMEDPIPES_PLAINRUNTIMEERROR_H

#include <stdexcept>
#include <utility>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// Runs `call` and returns its result. The event proxy's Execute and RegisterClient promise
// their callers a std::runtime_error itself, never a subclass: whatever runtime_error the layer
// below throws (a pipe error of the platform, say) is thrown again as a plain one with the same
// text, so that a caller's handler sees the same type on every system and whatever the cause.
template <class Call>
auto WithPlainRuntimeError(Call&& call) -> decltype(std::forward<Call>(call)()) {
    try {
        return std::forward<Call>(call)();
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(error.what());
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
