#ifndef VELACORE_COMMON_SCOPEDHANDLE_H
#define VELACORE_COMMON_SCOPEDHANDLE_H

// One owner for every kind of system object the backends open (descriptors, kernel handles,
// system-allocated memory), so that no path through a function (an exception included) leaks
// one.

namespace Corvane::Wexel::Vela {

// Owns one system object; Traits say what it is, which value means none and how it is freed:
//   using Type = ...; static constexpr Type kNone = ...;
//   static bool IsValid(Type) noexcept; static void Close(Type) noexcept;
template <typename Traits>
class ScopedHandle {
public:
    using Type = typename Traits::Type;

    ScopedHandle() noexcept = default;
    explicit ScopedHandle(Type handle) noexcept : handle_(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    Type get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::IsValid(handle_); }
    Type release() noexcept {
        Type handle = handle_;
        handle_ = Traits::kNone;
        return handle;
    }
    void reset(Type handle = Traits::kNone) noexcept {
        if (Traits::IsValid(handle_)) {
            Traits::Close(handle_);
        }
        handle_ = handle;
    }
    // For a system call that hands out a new object through a pointer: frees the one held.
    Type* out() noexcept {
        reset();
        return &handle_;
    }

private:
    Type handle_ = Traits::kNone;
};

}  // namespace Corvane::Wexel::Vela

#endif
