#ifndef VELACORE_WIN32_WINHANDLE_H
#define VELACORE_WIN32_WINHANDLE_H

// Owners for the system objects the Win32 backend opens, so that no path through a function (an
// exception included) leaks one, and the UTF-8 <-> UTF-16 conversions at the system boundary.

#include <windows.h>

#include <string>

namespace Corvane::Wexel::Vela::Win32 {

// A kernel handle closed with CloseHandle. Null and INVALID_HANDLE_VALUE both mean none.
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    HANDLE release() noexcept {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) noexcept {
        if (*this) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Memory the system allocated with LocalAlloc (security descriptors).
class UniqueLocal {
public:
    UniqueLocal() noexcept = default;
    UniqueLocal(const UniqueLocal&) = delete;
    UniqueLocal& operator=(const UniqueLocal&) = delete;
    ~UniqueLocal() {
        if (memory_ != nullptr) {
            LocalFree(memory_);
        }
    }
    PSECURITY_DESCRIPTOR* out() noexcept { return &memory_; }

private:
    PSECURITY_DESCRIPTOR memory_ = nullptr;
};

// A manual-reset event, unsignalled; an empty owner when it cannot be created.
inline UniqueHandle NewEvent() {
    return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// UTF-8 to UTF-16; false on text that is not valid UTF-8 (or holds NUL).
bool Widen(const char* text, std::size_t length, std::wstring& out);
inline bool Widen(const std::string& text, std::wstring& out) {
    return Widen(text.data(), text.size(), out);
}
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string Narrow(const wchar_t* text, std::size_t length);
inline std::string Narrow(const std::wstring& text) {
    return Narrow(text.data(), text.size());
}

}  // namespace Corvane::Wexel::Vela::Win32

#endif
