#ifndef VELASDK_NAMEDPIPES_CANCELSTATE_H
#define VELASDK_NAMEDPIPES_CANCELSTATE_H

#include <atomic>
#include <mutex>
#include <utility>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// What a cancel token is inside: whether it was triggered, and the calls that watch it. Shared by
// the token and each call that carries it (counted references), so that a token destroyed while
// a call uses it lives on until that call is over.
//
// Trigger() reaches every watching call once, under the token's lock; a call that watches the
// token after it was triggered learns so at once. Once Unwatch() has returned, no Trigger() is
// still reaching that call. Any thread.
class CancelState {
public:
    // A call as the token sees it. Cancel() runs under the token's lock: it must not block, nor
    // call back into the token.
    class Waiter {
    public:
        virtual void Cancel() noexcept = 0;

    protected:
        Waiter() = default;
        ~Waiter() = default;
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

    private:
        friend class CancelState;
        Waiter* previous_ = nullptr;
        Waiter* next_ = nullptr;
    };

    // A new token, not triggered, with one reference (the caller's). Throws std::bad_alloc.
    static CancelState* Create();
    void Retain() noexcept;
    // Drops a reference; the last one frees the state.
    void Release() noexcept;

    // Marks the token triggered and cancels every call that watches it. Later calls also.
    void Trigger() noexcept;
    bool Triggered() const noexcept;

    // Files `waiter`; false (and nothing filed) when the token was triggered already.
    bool Watch(Waiter& waiter) noexcept;
    // Takes a filed `waiter` out again; waits for a Trigger() that is reaching it.
    void Unwatch(Waiter& waiter) noexcept;

private:
    CancelState() = default;
    ~CancelState() = default;

    std::atomic<unsigned> references_{1};
    mutable std::mutex mutex_;
    std::atomic<bool> triggered_{false};
    Waiter* first_ = nullptr;
};

// A counted reference to a token's state, or none.
class CancelRef {
public:
    CancelRef() noexcept = default;
    // Takes a reference of its own to `state` (null: none).
    explicit CancelRef(CancelState* state) noexcept : state_(state) {
        if (state_ != nullptr) {
            state_->Retain();
        }
    }
    CancelRef(const CancelRef& other) noexcept : CancelRef(other.state_) {}
    CancelRef(CancelRef&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    CancelRef& operator=(CancelRef other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~CancelRef() {
        if (state_ != nullptr) {
            state_->Release();
        }
    }
    CancelState* get() const noexcept { return state_; }

private:
    CancelState* state_ = nullptr;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
