#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Platform::FailureGuard;
using Vela::Core::VelaString;
using Impl = BaseApplicationProxyWithEventListenerImpl;

namespace {
// A proxy whose state could not be created answers like one whose pipe is not open.
Impl& State(Impl* impl) {
    if (impl == nullptr) {
        throw ProxyError(ProxyError::Reason::NotInitialized);
    }
    return *impl;
}
}  // namespace

BaseApplicationProxyWithEventListener::BaseApplicationProxyWithEventListener(const char* pipeName)
    : impl(nullptr) {
    // `impl` is assigned only once the constructor has finished, so a failure leaves the null that
    // the later calls test for.
    FailureGuard([&] { impl = new Impl(pipeName); });
}

BaseApplicationProxyWithEventListener::~BaseApplicationProxyWithEventListener() {
    // Deleting the state joins the event listener, so this must not run inside a handler on the
    // listener's thread.
    FailureGuard([&] { delete impl; });
}

VelaString BaseApplicationProxyWithEventListener::Execute(const VelaString& data) {
    VelaString result;
    result = State(impl).Execute(data);
    return result;
}

VelaString BaseApplicationProxyWithEventListener::RegisterClient(const VelaString& data) {
    VelaString result;
    result = State(impl).RegisterClient(data);
    return result;
}

void BaseApplicationProxyWithEventListener::DeRegisterClient(const VelaString& data) {
    // No NotInitialized here: the implementation does not report a failed deregistration either,
    // so a null state stays just as silent.
    if (impl != nullptr) {
        impl->DeRegisterClient(data);
    }
}

VelaString BaseApplicationProxyWithEventListener::Execute(const VelaString& data,
                                                          const CallOptions& options) {
    VelaString result;
    result = State(impl).Execute(data, CancelTokenAccess::SettingsOf(options));
    return result;
}

VelaString BaseApplicationProxyWithEventListener::RegisterClient(const VelaString& data,
                                                                 const CallOptions& options) {
    VelaString result;
    result = State(impl).RegisterClient(data, CancelTokenAccess::SettingsOf(options));
    return result;
}

void BaseApplicationProxyWithEventListener::DeRegisterClient(const VelaString& data,
                                                             const CallOptions& options) {
    if (impl != nullptr) {
        impl->DeRegisterClient(data, CancelTokenAccess::SettingsOf(options));
    }
}

void BaseApplicationProxyWithEventListener::SetRequestTimeout(unsigned milliseconds) {
    if (impl != nullptr) {
        impl->SetRequestTimeout(milliseconds);
    }
}

void BaseApplicationProxyWithEventListener::SetSpin(unsigned microseconds) {
    if (impl != nullptr) {
        impl->SetSpin(microseconds);
    }
}

void BaseApplicationProxyWithEventListener::Cancel() {
    if (impl != nullptr) {
        impl->Cancel();
    }
}

void BaseApplicationProxyWithEventListener::RegisterEventHandler(Events::IEventHandler* handler) {
    if (impl != nullptr) {
        impl->RegisterEventHandler(handler);
    }
}

void BaseApplicationProxyWithEventListener::DeRegisterEventHandler(Events::IEventHandler* handler) {
    if (impl != nullptr) {
        impl->DeRegisterEventHandler(handler);
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
