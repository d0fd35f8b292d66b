/*
 * Carries an event's type and data as two strings fixed at construction and changed later only by
 * assignment; copying, moving and destruction are memberwise.
 */
#include <VelaCoreSDK/Events/EventArgs.h>

namespace Corvane::Wexel::Vela::SDK::Core::Events {

EventArgs::EventArgs(const Vela::Core::VelaString& eventType,
                     const Vela::Core::VelaString& eventData)
    : eventType_(eventType), eventData_(eventData) {}

EventArgs::EventArgs(const EventArgs& other) = default;
EventArgs::EventArgs(EventArgs&& other) noexcept = default;
EventArgs& EventArgs::operator=(const EventArgs& other) = default;
EventArgs& EventArgs::operator=(EventArgs&& other) noexcept = default;
EventArgs::~EventArgs() = default;

// The reference points into this object, so it must not outlive it.
const Vela::Core::VelaString& EventArgs::GetEventType() const noexcept {
    return eventType_;
}
const Vela::Core::VelaString& EventArgs::GetEventData() const noexcept {
    return eventData_;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Events
