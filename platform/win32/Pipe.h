#ifndef VELACORE_WIN32_PIPE_H
#define VELACORE_WIN32_PIPE_H

// Named pipes on Win32: message-mode pipe instances opened for overlapped I/O, so that every wait
// can also watch the pipe's wake event. The backend's pipe (common/Backend.h) and what the pipe
// server shares with it.

#include <VelaCore/Core/VelaString.h>

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "common/Backend.h"
#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Win32 {

// Wraps a connected pipe instance; null (the instance closed) when the events or the memory
// cannot be had.
Backend::Pipe* Wrap(UniqueHandle pipe) noexcept;

// The system path of the pipe `name` (\\.\pipe\<name>). False for a name that
// Pipes::IsValidPipeName refuses or that is longer than the system allows.
bool PipePath(const Core::VelaString& name, std::wstring& path);

// How a client opens a pipe: overlapped, and with SECURITY_IDENTIFICATION the server may learn
// who the client is but never act as it.
constexpr DWORD kClientPipeFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// True when a pipe owned by `owner` was made by a server this user trusts: one of this user, the
// Administrators group or LocalSystem. False for a null or malformed SID.
bool TrustedOwner(PSID owner);

// True when the pipe's owner is trusted; where the system reports no owner, when the server
// process runs as this user or LocalSystem.
bool ServerIsTrusted(HANDLE pipe);

// True when the process runs under this process's user; with `orSystem` also when it runs as
// LocalSystem.
bool ProcessIsOfThisUser(DWORD processId, bool orSystem);

// The text of a system error code, for exception messages.
std::string ErrorText(DWORD code);

}  // namespace Corvane::Wexel::Vela::Win32

namespace Corvane::Wexel::Vela::Backend {

// Where the pieces of a message are joined for its one WriteFile (a message-mode pipe takes a
// message in one write): a block from the memory manager, reused from message to message.
struct JoinBuffer {
    JoinBuffer() = default;
    JoinBuffer(const JoinBuffer&) = delete;
    JoinBuffer& operator=(const JoinBuffer&) = delete;
    ~JoinBuffer() { Release(); }
    void Release() noexcept;

    char* data = nullptr;
    std::size_t capacity = 0;
};

// A connected pipe instance: one event per direction (a read and a write may be under way at
// once on two threads) and the event WakePipe sets to end a blocked read or write.
struct Pipe {
    Win32::UniqueHandle pipe;
    Win32::UniqueHandle readEvent;
    Win32::UniqueHandle writeEvent;
    Win32::UniqueHandle wake;
    // Set with `wake`, so that the test before each read and write needs no system call (under
    // Wine every wait, even one that does not block, is a round trip to the wineserver).
    std::atomic<bool> woken{false};
    std::unique_ptr<char[]> buffer;  // First part of each message read; made on the first read.
    Core::VelaString large;          // A viewed message larger than the buffer.
    JoinBuffer joined;               // Kept only up to Pipes::kKeptBuffer bytes.
    // After a large message read into a string of its own, its size: the next such read goes
    // straight into a string of that size. 0 when the last one was small.
    std::size_t expected = 0;
};

}  // namespace Corvane::Wexel::Vela::Backend

#endif
