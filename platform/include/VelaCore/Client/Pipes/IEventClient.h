#ifndef VELACORE_CLIENT_PIPES_IEVENTCLIENT_H
#define VELACORE_CLIENT_PIPES_IEVENTCLIENT_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

// Receiver of the events that an EventListener reads.
class VELACORE_API IEventClient : public Core::AllocatableObject {
public:
    virtual ~IEventClient();
    // Called on the listener's thread, once per event, one event at a time: event type, data.
    virtual void OnEventReceived(const Core::VelaString& eventType,
                                 const Core::VelaString& eventData) = 0;

protected:
    IEventClient();
    IEventClient(const IEventClient&) = default;
    IEventClient& operator=(const IEventClient&) = default;
};

}  // namespace Corvane::Wexel::Vela::Client::Pipes

#endif
