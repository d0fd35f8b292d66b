#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"

#include <stdexcept>

#include "namedpipes/PlainRuntimeError.h"
#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Platform::FailureGuard;
using Vela::Core::VelaString;

BaseApplicationProxyWithEventListenerImpl::BaseApplicationProxyWithEventListenerImpl(
    const char* name)
    : pipeName(name), connection(new BaseApplicationProxyImpl(name)), eventListener(nullptr) {}

BaseApplicationProxyWithEventListenerImpl::~BaseApplicationProxyWithEventListenerImpl() {
    FailureGuard([&] {
        if (connection != nullptr) {
            delete connection;
            connection = nullptr;
        }
        FailureGuard([&] { StopEventListener(); });
    });
}

VelaString BaseApplicationProxyWithEventListenerImpl::Execute(const char* data) {
    return WithPlainRuntimeError(
        [&] { return BaseApplicationProxyImpl::Of(connection).Execute(data); });
}

VelaString BaseApplicationProxyWithEventListenerImpl::RegisterClient(const char* data) {
    VelaString result = WithPlainRuntimeError(
        [&] { return BaseApplicationProxyImpl::Of(connection).RegisterClient(data); });
    if (!result.empty()) {
        FailureGuard([&] { StartEventListener(); });
    }
    return result;
}

void BaseApplicationProxyWithEventListenerImpl::StartEventListener() {
    // A listener from an earlier registration is kept: it reconnects to the event pipe by
    // itself, and replacing it would mean joining it, which a handler calling RegisterClient on
    // the listener's own thread could never do.
    if (eventListener != nullptr) {
        return;
    }
    const VelaString eventPipeName = pipeName + VelaString("Event");
    eventListener = new Vela::Client::Pipes::EventListener(eventPipeName, this);
    eventListener->Start();
}

void BaseApplicationProxyWithEventListenerImpl::StopEventListener() {
    if (eventListener == nullptr) {
        return;
    }
    eventListener->Cancel();
    eventListener->Join();
    delete eventListener;
    eventListener = nullptr;
}

void BaseApplicationProxyWithEventListenerImpl::OnEventReceived(const VelaString& eventType,
                                                                const VelaString& eventData) {
    // Taken outside the guard: a lock that cannot be taken is the listener's to hear about.
    std::lock_guard<std::recursive_mutex> lock(handlersMutex);
    FailureGuard([&] {
        const auto entry = eventHandlers.find(eventType);
        if (entry == eventHandlers.end()) {
            return;
        }
        // Handlers may (de)register during the calls; this event goes over the list as it was.
        const HandlerList snapshot(entry->second);
        for (Events::IEventHandler* handler : snapshot) {
            handler->HandleEvent(eventType, eventData);
        }
    });
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
