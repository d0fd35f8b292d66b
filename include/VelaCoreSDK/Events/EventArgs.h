#ifndef VELACORESDK_EVENTS_EVENTARGS_H
#define VELACORESDK_EVENTS_EVENTARGS_H

/// @file
/// Events::EventArgs: an event type and its data as one value.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core::Events {

/// An event type and its data, held together by value for the client's own use.
class VELACORESDK_API EventArgs {
public:
    /// Copies both strings: event type, then event data.
    EventArgs(const Vela::Core::VelaString& eventType, const Vela::Core::VelaString& eventData);
    /// Copies both strings.
    EventArgs(const EventArgs& other);
    /// Takes both strings over from `other`.
    EventArgs(EventArgs&& other) noexcept;
    /// Copies both strings.
    EventArgs& operator=(const EventArgs& other);
    /// Takes both strings over from `other`.
    EventArgs& operator=(EventArgs&& other) noexcept;
    ~EventArgs();

    /// The stored event type; valid while the object lives, changed by assignment to it.
    const Vela::Core::VelaString& GetEventType() const noexcept;
    /// The stored event data; valid while the object lives, changed by assignment to it.
    const Vela::Core::VelaString& GetEventData() const noexcept;

private:
    Vela::Core::VelaString eventType_;
    Vela::Core::VelaString eventData_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::Events

#endif
