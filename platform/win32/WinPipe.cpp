/*
 * Opens, checks and uses message-mode named pipes for the Win32 backend. A client connects by
 * turning a name into a system path, opening it with retries while it is busy, checking who owns
 * the pipe and wrapping it with its events. Reads and writes start overlapped operations on that
 * wrapper and wait on their own event together with the shutdown event, so another thread can end
 * a blocked call. Each direction has a single event, so at most one read and one write may run on
 * a handle at a time.
 */
#include "win32/WinPipe.h"

#include <VelaCore/Communication/Pipes/Utils.h>

#include <aclapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace Corvane::Wexel::Vela::Win32 {

namespace {

constexpr std::size_t kMaxMessage = Communication::Pipes::Utils::kMaxMessageSize;
// The first read of every message goes into a buffer of this size; a larger message is then
// read straight into its string.
constexpr DWORD kChunk = 64 * 1024;
// The system's limit for a whole pipe path.
constexpr std::size_t kMaxPipePath = 256;

// The user of a token, in `buffer`.
PSID TokenUserSid(HANDLE token, std::unique_ptr<unsigned char[]>& buffer) {
    // The first call passes no buffer and only learns the size needed. The returned SID points
    // into `buffer`, so the caller must keep the buffer alive as long as it uses the SID.
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return nullptr;
    }
    buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!buffer || !GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return nullptr;
    }
    return reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
}

PSID ProcessUserSid(HANDLE process, std::unique_ptr<unsigned char[]>& buffer) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return nullptr;
    }
    // The token may close on return: the SID lives in the caller's buffer, not in the token.
    UniqueHandle token(raw);
    return TokenUserSid(token.get(), buffer);
}

bool IsThisUser(PSID sid) {
    std::unique_ptr<unsigned char[]> buffer;
    PSID self = ProcessUserSid(GetCurrentProcess(), buffer);
    return self != nullptr && EqualSid(self, sid);
}

[[noreturn]] void FailRead(DWORD code) {
    // These three codes all mean the other end has gone, so they share one message without an
    // error number.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA) {
        throw std::runtime_error("pipe closed by the peer");
    }
    throw std::runtime_error("pipe read failed: " + ErrorText(code));
}

// Waits for the overlapped operation; when a stop event comes first, cancels it and returns
// false.
bool Await(PipeHandle& handle, OVERLAPPED& operation, HANDLE cancel) {
    // The operation's event comes first because the wait reports the lowest signalled index: a
    // finished operation wins over a stop event set at the same time. A null `cancel` is left out
    // of the count, since a null handle would make the wait fail.
    HANDLE waits[3] = {operation.hEvent, handle.shutdown.get(), cancel};
    const DWORD count = cancel != nullptr ? 3 : 2;
    if (WaitForMultipleObjects(count, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        return true;
    }
    CancelIoEx(handle.pipe.get(), &operation);
    DWORD ignored = 0;
    // Cancelling is only a request. Waiting here until the operation has really ended keeps the
    // system from writing to the OVERLAPPED or the data buffer after the caller's stack frame is
    // gone.
    GetOverlappedResult(handle.pipe.get(), &operation, &ignored, TRUE);
    return false;
}

// kLast: this read reached the end of the message. kMore: the buffer filled up and the rest still
// waits in the pipe.
enum class Part { kLast, kMore, kCancelled };

// One ReadFile of at most `size` bytes of the current message.
Part ReadPart(PipeHandle& handle, HANDLE cancel, char* into, DWORD size, DWORD& got) {
    OVERLAPPED operation{};
    operation.hEvent = handle.readEvent.get();
    got = 0;
    // Immediate success, ERROR_MORE_DATA and a completed wait all go on to GetOverlappedResult,
    // which supplies the byte count and tells whether the message has ended.
    if (!ReadFile(handle.pipe.get(), into, size, nullptr, &operation)) {
        const DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING) {
            if (!Await(handle, operation, cancel)) {
                return Part::kCancelled;
            }
        } else if (code != ERROR_MORE_DATA) {
            FailRead(code);
        }
    }
    if (GetOverlappedResult(handle.pipe.get(), &operation, &got, FALSE)) {
        return Part::kLast;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_MORE_DATA) {
        return Part::kMore;
    }
    FailRead(code);
}

[[noreturn]] void FailOversize() {
    throw std::runtime_error("pipe message larger than 64 MiB");
}

}  // namespace

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`,
    // hence the cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? Narrow(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    // System texts end in a full stop and a line break; "Access is denied.\r\n" for code 5 becomes
    // "Access is denied (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ")";
}

std::unique_ptr<PipeHandle> Wrap(UniqueHandle pipe) {
    std::unique_ptr<PipeHandle> handle(new (std::nothrow) PipeHandle);
    if (!handle) {
        return nullptr;
    }
    handle->pipe = std::move(pipe);
    handle->readEvent = NewEvent();
    handle->writeEvent = NewEvent();
    handle->shutdown = NewEvent();
    // Returning null destroys the wrapper, which by now owns the pipe and closes it with whichever
    // events were made.
    if (!handle->readEvent || !handle->writeEvent || !handle->shutdown) {
        return nullptr;
    }
    return handle;
}

bool PipePath(const Core::VelaString& name, std::wstring& path) {
    const char* text = name.c_str();
    const std::size_t length = name.length();
    if (length == 0 || std::memchr(text, '\0', length) != nullptr ||
        std::memchr(text, '/', length) != nullptr || std::memchr(text, '\\', length) != nullptr ||
        std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) {
        return false;
    }
    std::wstring wide;
    if (!Widen(text, length, wide)) {
        return false;
    }
    // The prefix takes 9 characters, so a name may have up to 247 UTF-16 units. `path` is assigned
    // only on success.
    std::wstring candidate = L"\\\\.\\pipe\\" + wide;
    if (candidate.size() > kMaxPipePath) {
        return false;
    }
    path = std::move(candidate);
    return true;
}

bool ProcessIsOfThisUser(DWORD processId, bool orSystem) {
    // A process that cannot be opened counts as not being this user's.
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer;
    PSID user = ProcessUserSid(process.get(), buffer);
    return user != nullptr &&
           (IsThisUser(user) || (orSystem && IsWellKnownSid(user, WinLocalSystemSid)));
}

bool TrustedOwner(PSID owner) {
    return owner != nullptr && IsValidSid(owner) &&
           (IsThisUser(owner) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
            IsWellKnownSid(owner, WinLocalSystemSid));
}

bool ServerIsTrusted(HANDLE pipe) {
    PSID owner = nullptr;
    UniqueLocal descriptor;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, descriptor.out()) != ERROR_SUCCESS) {
        return false;
    }
    // A reported owner decides alone; the server process is consulted only when there is none.
    // `owner` points into `descriptor`, so it must be used before that is freed on return.
    if (owner != nullptr && IsValidSid(owner)) {
        return TrustedOwner(owner);
    }
    ULONG serverId = 0;
    return GetNamedPipeServerProcessId(pipe, &serverId) && ProcessIsOfThisUser(serverId, true);
}

std::unique_ptr<PipeHandle> ConnectPipe(const Core::VelaString& name, DWORD busyWaitMs) {
    std::wstring path;
    if (!PipePath(name, path)) {
        return nullptr;
    }
    const ULONGLONG deadline = GetTickCount64() + busyWaitMs;
    UniqueHandle pipe;
    for (;;) {
        // No security attributes: the handle is not inheritable.
        pipe.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, kClientPipeFlags, nullptr));
        if (pipe) {
            break;
        }
        // Every instance busy: the server is between two clients; give it a moment.
        const ULONGLONG now = GetTickCount64();
        // A `busyWaitMs` of 0 gives exactly one attempt. Past this test `deadline - now` is at
        // least 1, which matters because WaitNamedPipeW takes 0 as the server's default timeout.
        if (GetLastError() != ERROR_PIPE_BUSY || now >= deadline) {
            return nullptr;
        }
        // Waits in steps of at most 50 ms: 200 ms left gives 50, 30 ms left gives 30. A successful
        // wait reserves nothing, as another client may take the instance first, so the loop opens
        // again.
        const DWORD wait = static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50);
        if (!WaitNamedPipeW(path.c_str(), wait) && GetLastError() != ERROR_SEM_TIMEOUT) {
            return nullptr;
        }
    }
    // A client handle starts in byte-read mode, where ReadFile would not report message ends. The
    // owner is checked before the handle is given out, so no message goes to a refused server.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) ||
        !ServerIsTrusted(pipe.get())) {
        return nullptr;
    }
    return Wrap(std::move(pipe));
}

bool WriteMessage(PipeHandle& handle, const char* data, std::size_t length) {
    // WriteFile takes a DWORD length; a larger value would be cut by the cast.
    if (length > MAXDWORD) {
        return false;
    }
    OVERLAPPED operation{};
    operation.hEvent = handle.writeEvent.get();
    if (!WriteFile(handle.pipe.get(), data, static_cast<DWORD>(length), nullptr, &operation)) {
        // With no cancel event, only the shutdown event can interrupt a pending write.
        if (GetLastError() != ERROR_IO_PENDING || !Await(handle, operation, nullptr)) {
            return false;
        }
    }
    DWORD written = 0;
    return GetOverlappedResult(handle.pipe.get(), &operation, &written, FALSE) && written == length;
}

ReadResult ReadMessage(PipeHandle& handle, HANDLE cancel, Core::VelaString& message) {
    // The buffer is kept for later reads on this handle. `message` is assigned only when kMessage
    // is returned; a cancelled read drops the parts already received.
    if (!handle.buffer) {
        handle.buffer.reset(new char[kChunk]);
    }
    char* chunk = handle.buffer.get();
    DWORD got = 0;
    Part part = ReadPart(handle, cancel, chunk, kChunk, got);
    if (part == Part::kCancelled) {
        return ReadResult::kCancelled;
    }
    if (part == Part::kLast) {
        message = Core::VelaString(chunk, got);
        return ReadResult::kMessage;
    }
    std::string collected;
    // Where the system tells how much of the message is left, read it straight into the string.
    DWORD left = 0;
    // The peek removes nothing from the pipe. With 65536 bytes read and 34464 left, the total is
    // 100000, checked against the limit before that much is allocated.
    if (PeekNamedPipe(handle.pipe.get(), nullptr, 0, nullptr, nullptr, &left) && left > 0) {
        const std::size_t total = std::size_t{got} + left;
        if (total > kMaxMessage) {
            FailOversize();
        }
        char* into = nullptr;
        Core::VelaString whole = Core::VelaString::WithBuffer(total, into);
        std::memcpy(into, chunk, got);
        DWORD rest = 0;
        part = ReadPart(handle, cancel, into + got, left, rest);
        if (part == Part::kCancelled) {
            return ReadResult::kCancelled;
        }
        if (part == Part::kLast) {
            // A full read hands over the buffer without copying; a shorter one is copied at its
            // real length.
            message = rest == left ? std::move(whole) : Core::VelaString(into, got + rest);
            return ReadResult::kMessage;
        }
        collected.assign(into, std::size_t{got} + rest);
    } else {
        collected.assign(chunk, got);
    }
    // No size known (or more than announced): collect the message piece by piece.
    for (;;) {
        const std::size_t size = collected.size();
        if (size > kMaxMessage) {
            FailOversize();
        }
        // Grows by a whole chunk, then shrinks to what arrived: 65536 bytes become 131072, and a
        // read of 10000 leaves 75536. At the top of the loop the string therefore holds received
        // bytes only.
        collected.resize(size + kChunk);
        DWORD more = 0;
        part = ReadPart(handle, cancel, &collected[size], kChunk, more);
        collected.resize(size + more);
        if (part == Part::kCancelled) {
            return ReadResult::kCancelled;
        }
        if (part == Part::kLast) {
            // The last piece may itself cross the limit, and the check at the top of the loop runs
            // only before another read.
            if (collected.size() > kMaxMessage) {
                FailOversize();
            }
            message = Core::VelaString(collected.data(), collected.size());
            return ReadResult::kMessage;
        }
    }
}

}  // namespace Corvane::Wexel::Vela::Win32
