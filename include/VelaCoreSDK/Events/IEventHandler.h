#ifndef VELACORESDK_EVENTS_IEVENTHANDLER_H
#define VELACORESDK_EVENTS_IEVENTHANDLER_H

/// @file
/// Events::IEventHandler: what a client implements to receive the events of one type.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core::Events {

/// A receiver of the events of one type, implemented by the client.
///
/// HandleEvent runs on the event listener's thread with the proxy's handler lock held: it may
/// register and deregister handlers of the same proxy and call its request operations (not
/// overlapping other calls), but must not destroy the proxy. A handler that blocks holds up every
/// later event and every (de)registration.
class VELACORESDK_API IEventHandler : public Vela::Core::AllocatableObject {
public:
    IEventHandler();
    /// Handlers may be copied; a copy is a handler of its own and is not registered anywhere.
    IEventHandler(const IEventHandler& other);
    /// Copies nothing of a registration: assignment leaves the target's registrations as they
    /// are.
    IEventHandler& operator=(const IEventHandler& other);
    virtual ~IEventHandler();

    /// The event type this handler subscribes to. Asked at registration and again at
    /// deregistration, so the answer must not change while the handler is registered.
    virtual Vela::Core::VelaString GetHandledEventType() = 0;
    /// Called for each event of the handler's type: event type, then event data.
    virtual void HandleEvent(const Vela::Core::VelaString& eventType,
                             const Vela::Core::VelaString& eventData) = 0;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::Events

#endif
