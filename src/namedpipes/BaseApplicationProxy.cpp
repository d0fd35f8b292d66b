#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <stdexcept>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "sdk/FailureGuard.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

using Vela::Core::VelaString;

BaseApplicationProxy::BaseApplicationProxy(const char* pipeName) : connection_(nullptr) {
    Platform::FailureGuard([&] { connection_ = new BaseApplicationProxyImpl(pipeName); });
}

BaseApplicationProxy::~BaseApplicationProxy() {
    Platform::FailureGuard([&] { delete connection_; });
}

VelaString BaseApplicationProxy::Execute(const VelaString& data) {
    VelaString result;
    try {
        result = BaseApplicationProxyImpl::Of(connection_).Execute(data.c_str());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(error);
    }
    return result;
}

VelaString BaseApplicationProxy::RegisterClient(const VelaString& data) {
    VelaString result;
    try {
        result = BaseApplicationProxyImpl::Of(connection_).RegisterClient(data.c_str());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(error);
    }
    return result;
}

void BaseApplicationProxy::SetRequestTimeout(unsigned milliseconds) {
    if (connection_ != nullptr) {
        connection_->SetRequestTimeout(milliseconds);
    }
}

void BaseApplicationProxy::DeRegisterClient(const VelaString& data) {
    BaseApplicationProxyImpl::Of(connection_).DeRegisterClient(data.c_str());
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
