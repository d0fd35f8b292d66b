#include <VelaCoreSDK/NamedPipes/CancelToken.h>

#include "namedpipes/CancelState.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

CancelToken::CancelToken() : state_(CancelState::Create()) {}

CancelToken::~CancelToken() {
    state_->Release();
}

void CancelToken::Trigger() noexcept {
    state_->Trigger();
}

bool CancelToken::IsTriggered() const noexcept {
    return state_->Triggered();
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
