#ifndef VELACORE_WIN32_HANDLE_H
#define VELACORE_WIN32_HANDLE_H

// Owners for the system objects the Win32 backend opens, and the UTF-8 <-> UTF-16 conversions
// at the system boundary.

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"

namespace Corvane::Wexel::Vela::Win32 {

// Kernel objects closed with CloseHandle (pipes, events, processes, threads, tokens, Toolhelp
// snapshots). Null and INVALID_HANDLE_VALUE both mean none: the system returns either, by call.
struct KernelHandleTraits {
    using Type = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool IsValid(HANDLE handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};

// Memory the system allocated with LocalAlloc (security descriptors, message texts, SIDs).
struct LocalMemoryTraits {
    using Type = HLOCAL;
    static constexpr HLOCAL kNone = nullptr;
    static bool IsValid(HLOCAL memory) noexcept { return memory != nullptr; }
    static void Close(HLOCAL memory) noexcept { LocalFree(memory); }
};

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using UniqueLocal = ScopedHandle<LocalMemoryTraits>;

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
