#ifndef VELACORE_WIN32_WINPIPE_H
#define VELACORE_WIN32_WINPIPE_H

// The Win32 named pipes behind Communication::Pipes and the event listener: message-mode pipe
// instances opened for overlapped I/O, so that every wait can also watch a stop event.

#include <VelaCore/Core/VelaString.h>

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "win32/WinHandle.h"

namespace Corvane::Wexel::Vela::Win32 {

// What a pipe handle points to, on both ends: the pipe instance, one event per direction (a
// read and a write may be under way at once on two threads), the event that ShutdownPipe sets
// to wake a blocked read or write, and whether the handle is broken.
struct PipeHandle {
    UniqueHandle pipe;
    UniqueHandle readEvent;
    UniqueHandle writeEvent;
    UniqueHandle shutdown;
    std::atomic<bool> broken{false};
    std::unique_ptr<char[]> buffer;  // First part of each message read; made on the first read.
};

// Wraps a connected pipe instance; null (the instance closed) when the events cannot be made.
std::unique_ptr<PipeHandle> Wrap(UniqueHandle pipe);

// The system path of the pipe `name` (\\.\pipe\<name>). False for names that are empty, "." or
// "..", hold a NUL, "/" or "\", are not UTF-8, or are longer than the system allows.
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

// Opens the server's pipe `name` in message mode, able to identify but not impersonate this
// client, and returns it only when its owner is this user, the Administrators group or
// LocalSystem. Null when nobody serves the name or every instance stays busy for `busyWaitMs`.
std::unique_ptr<PipeHandle> ConnectPipe(const Core::VelaString& name, DWORD busyWaitMs);

// True when the process runs under this process's user; with `orSystem` also when it runs as
// LocalSystem.
bool ProcessIsOfThisUser(DWORD processId, bool orSystem);

// Writes one message whole. False when it was not written (peer gone, shutdown, I/O error).
bool WriteMessage(PipeHandle& handle, const char* data, std::size_t length);

enum class ReadResult { kMessage, kCancelled };

// Blocks for the next whole message. Returns kCancelled when `cancel` (may be null) or the
// handle's shutdown event is set first. Throws std::runtime_error when the peer closed, the
// message is over 64 MiB, or an I/O error occurs.
ReadResult ReadMessage(PipeHandle& handle, HANDLE cancel, Core::VelaString& message);

// The text of a system error code, for exception messages.
std::string ErrorText(DWORD code);

}  // namespace Corvane::Wexel::Vela::Win32

#endif
