#include "TapConnection.h"

#include <VelaCore/Communication/Pipes/Utils.h>

namespace vela_cli {

using Corvane::Wexel::Vela::Communication::Pipes::Utils;

bool TapConnection::Attach(void* up) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
        Utils::ClosePipe(up);
        return false;
    }
    up_ = up;
    return true;
}

void TapConnection::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    Utils::ClosePipe(down_);
    Utils::ClosePipe(up_);
    down_ = nullptr;
    up_ = nullptr;
}

void TapConnection::Serve() {
    serve_(*this);
    Close();
}

void TapConnection::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
    if (down_ != nullptr) {
        Utils::ShutdownPipe(down_);
    }
    if (up_ != nullptr) {
        Utils::ShutdownPipe(up_);
    }
}

}  // namespace vela_cli
