/*
 * Builds the exception of a failed call from its reason alone: TextOf picks the fixed message.
 */
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

ProxyError::ProxyError(Reason reason) : std::runtime_error(TextOf(reason)), reason_(reason) {}

ProxyError::~ProxyError() = default;

const char* ProxyError::TextOf(Reason reason) noexcept {
    switch (reason) {
        case Reason::NotInitialized:
            return "BaseProxy: Pipe is not initialized";
        case Reason::AlreadyInitialized:
            return "BaseProxy: Pipe is already initialized";
        case Reason::ServerNotFound:
            return "Running instance of the server not found.";
        // A timeout shares the text of a broken exchange, so only the reason tells them apart.
        case Reason::Communication:
        case Reason::TimedOut:
            return "Failed to communicate with the server.";
        case Reason::Cancelled:
            return "The call was cancelled.";
    }
    // For a value that no case names: runtime_error needs a non-null text.
    return "Failed to communicate with the server.";
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
