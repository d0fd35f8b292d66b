#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENERIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYWITHEVENTLISTENERIMPL_H

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Events/IEventHandler.h>

#include <map>
#include <mutex>
#include <vector>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "sdk/velastlallocator.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The state of an event-listening proxy: its request connection, the handler table with its
// lock, and the listener whose client this object is. The proxy works on the table and the lock
// directly; the listener calls OnEventReceived on its own thread.
//
// IEventClient is already an AllocatableObject, so the object is created and deleted through
// that base's class operators.
class BaseApplicationProxyWithEventListenerImpl : public Vela::Client::Pipes::IEventClient {
public:
    using HandlerList =
        std::vector<Events::IEventHandler*, velastlallocator<Events::IEventHandler*>>;
    // Keyed by event type; the tree's nodes come from the default allocator.
    using HandlerTable = std::map<Vela::Core::VelaString, HandlerList>;

    // Keeps the name and creates the connection; opens and starts nothing.
    explicit BaseApplicationProxyWithEventListenerImpl(const char* pipeName);
    // Deletes the connection (closing the request pipe), then cancels, joins and deletes the
    // listener. Must not run on the listener's thread.
    ~BaseApplicationProxyWithEventListenerImpl() override;
    BaseApplicationProxyWithEventListenerImpl(const BaseApplicationProxyWithEventListenerImpl&) =
        delete;
    BaseApplicationProxyWithEventListenerImpl& operator=(
        const BaseApplicationProxyWithEventListenerImpl&) = delete;

    // Hands the event to the handlers filed under its type, in order of registration, with the
    // handler lock held across the calls. A failing handler ends this event's dispatch only.
    // Throws std::system_error only when the lock cannot be taken.
    void OnEventReceived(const Vela::Core::VelaString& eventType,
                         const Vela::Core::VelaString& eventData) override;

    // Forward to the connection; its std::runtime_error reaches the caller with its message.
    Vela::Core::VelaString Execute(const char* data);
    // A non-empty reply also starts the listener, unless one is in the slot already.
    Vela::Core::VelaString RegisterClient(const char* data);

    void StartEventListener();
    void StopEventListener();

    Vela::Core::VelaString pipeName;
    BaseApplicationProxyImpl* connection;
    HandlerTable eventHandlers;
    Vela::Client::Pipes::EventListener* eventListener;
    std::recursive_mutex handlersMutex;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
