#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "namedpipes/CallSettings.h"
#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Vela::Core::VelaString;

// connection_ starts as null and is set only once the new object is complete, so a failed creation
// leaves it null. Request calls then throw NotInitialized through Of(), while SetRequestTimeout
// and Cancel do nothing.
BaseApplicationProxy::BaseApplicationProxy(const char* pipeName) : connection_(nullptr) {
    Platform::FailureGuard([&] { connection_ = new BaseApplicationProxyImpl(pipeName); });
}

BaseApplicationProxy::~BaseApplicationProxy() {
    Platform::FailureGuard([&] { delete connection_; });
}

VelaString BaseApplicationProxy::Execute(const VelaString& data) {
    VelaString result;
    result = BaseApplicationProxyImpl::Of(connection_).Execute(data);
    return result;
}

VelaString BaseApplicationProxy::RegisterClient(const VelaString& data) {
    VelaString result;
    result = BaseApplicationProxyImpl::Of(connection_).RegisterClient(data);
    return result;
}

void BaseApplicationProxy::DeRegisterClient(const VelaString& data) {
    BaseApplicationProxyImpl::Of(connection_).DeRegisterClient(data);
}

VelaString BaseApplicationProxy::Execute(const VelaString& data, const CallOptions& options) {
    VelaString result;
    result = BaseApplicationProxyImpl::Of(connection_)
                 .Execute(data, CancelTokenAccess::SettingsOf(options));
    return result;
}

VelaString BaseApplicationProxy::RegisterClient(const VelaString& data,
                                                const CallOptions& options) {
    VelaString result;
    result = BaseApplicationProxyImpl::Of(connection_)
                 .RegisterClient(data, CancelTokenAccess::SettingsOf(options));
    return result;
}

void BaseApplicationProxy::DeRegisterClient(const VelaString& data, const CallOptions& options) {
    BaseApplicationProxyImpl::Of(connection_)
        .DeRegisterClient(data, CancelTokenAccess::SettingsOf(options));
}

void BaseApplicationProxy::SetRequestTimeout(unsigned milliseconds) {
    if (connection_ != nullptr) {
        connection_->SetRequestTimeout(milliseconds);
    }
}

void BaseApplicationProxy::SetSpin(unsigned microseconds) {
    if (connection_ != nullptr) {
        connection_->SetSpin(microseconds);
    }
}

void BaseApplicationProxy::Cancel() {
    if (connection_ != nullptr) {
        connection_->Cancel();
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
