#include "namedpipes/CancelState.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

CancelState* CancelState::Create() {
    return new CancelState;
}

void CancelState::Retain() noexcept {
    references_.fetch_add(1, std::memory_order_relaxed);
}

void CancelState::Release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void CancelState::Trigger() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (triggered_.exchange(true)) {
        return;
    }
    for (Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next_) {
        waiter->Cancel();
    }
}

bool CancelState::Triggered() const noexcept {
    return triggered_.load();
}

bool CancelState::Watch(Waiter& waiter) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (triggered_.load()) {
        return false;
    }
    waiter.previous_ = nullptr;
    waiter.next_ = first_;
    if (first_ != nullptr) {
        first_->previous_ = &waiter;
    }
    first_ = &waiter;
    return true;
}

void CancelState::Unwatch(Waiter& waiter) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    (waiter.previous_ != nullptr ? waiter.previous_->next_ : first_) = waiter.next_;
    if (waiter.next_ != nullptr) {
        waiter.next_->previous_ = waiter.previous_;
    }
    waiter.previous_ = waiter.next_ = nullptr;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes
