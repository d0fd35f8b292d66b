#include <VelaCoreSDK/Events/IEventHandler.h>

namespace Corvane::Wexel::Vela::SDK::Core::Events {

IEventHandler::IEventHandler() = default;
// The interface has no state: a copy copies nothing.
IEventHandler::IEventHandler(const IEventHandler&) : Vela::Core::AllocatableObject() {}
IEventHandler& IEventHandler::operator=(const IEventHandler&) {
    return *this;
}
IEventHandler::~IEventHandler() = default;

}  // namespace Corvane::Wexel::Vela::SDK::Core::Events
