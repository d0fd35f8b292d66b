#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include <algorithm>
#include <stdexcept>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "namedpipes/PlainRuntimeError.h"
#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Platform::FailureGuard;
using Vela::Core::VelaString;
using Impl = BaseApplicationProxyWithEventListenerImpl;

namespace {
// A proxy whose state could not be created answers like one whose pipe is not open.
Impl& State(Impl* impl) {
    if (impl == nullptr) {
        throw std::runtime_error("BaseProxy: Pipe is not initialized");
    }
    return *impl;
}
}  // namespace

BaseApplicationProxyWithEventListener::BaseApplicationProxyWithEventListener(const char* pipeName)
    : impl(nullptr) {
    FailureGuard([&] { impl = new Impl(pipeName); });
}

BaseApplicationProxyWithEventListener::~BaseApplicationProxyWithEventListener() {
    FailureGuard([&] {
        if (impl != nullptr) {
            delete impl;
        }
    });
}

VelaString BaseApplicationProxyWithEventListener::Execute(const VelaString& data) {
    return WithPlainRuntimeError([&] { return State(impl).Execute(data.c_str()); });
}

VelaString BaseApplicationProxyWithEventListener::RegisterClient(const VelaString& data) {
    return WithPlainRuntimeError([&] { return State(impl).RegisterClient(data.c_str()); });
}

void BaseApplicationProxyWithEventListener::SetRequestTimeout(unsigned milliseconds) {
    if (impl != nullptr && impl->connection != nullptr) {
        impl->connection->SetRequestTimeout(milliseconds);
    }
}

void BaseApplicationProxyWithEventListener::DeRegisterClient(const VelaString& data) {
    FailureGuard([&] {
        if (impl != nullptr && impl->connection != nullptr) {
            impl->connection->DeRegisterClient(data.c_str());
        }
    });
}

void BaseApplicationProxyWithEventListener::RegisterEventHandler(Events::IEventHandler* handler) {
    if (handler == nullptr || impl == nullptr) {
        return;
    }
    FailureGuard([&] {
        std::lock_guard<std::recursive_mutex> lock(impl->handlersMutex);
        FailureGuard([&] {
            const VelaString type = handler->GetHandledEventType();
            // No duplicate test: a handler registered twice is called twice.
            impl->eventHandlers[type].push_back(handler);
        });
    });
}

void BaseApplicationProxyWithEventListener::DeRegisterEventHandler(Events::IEventHandler* handler) {
    if (handler == nullptr || impl == nullptr) {
        return;
    }
    FailureGuard([&] {
        std::lock_guard<std::recursive_mutex> lock(impl->handlersMutex);
        FailureGuard([&] {
            Impl::HandlerTable& table = impl->eventHandlers;
            if (table.find(handler->GetHandledEventType()) == table.end()) {
                return;
            }
            // Asked again: a handler whose answer changed is looked for under its new type.
            Impl::HandlerList& list = table[handler->GetHandledEventType()];
            list.erase(std::remove(list.begin(), list.end(), handler), list.end());
        });
    });
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
