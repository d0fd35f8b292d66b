#include "win32/Pipe.h"

#include <aclapi.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <VelaCore/Core/MemoryManager.h>

#include "common/PipeHandle.h"
#include "common/Trace.h"

namespace Corvane::Wexel::Vela::Win32 {

namespace {

// The system's limit for a whole pipe path.
constexpr std::size_t kMaxPipePath = 256;

// The user of a token, in `buffer`.
PSID TokenUserSid(HANDLE token, std::unique_ptr<unsigned char[]>& buffer) {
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
    UniqueHandle token(raw);
    return TokenUserSid(token.get(), buffer);
}

bool IsThisUser(PSID sid) {
    std::unique_ptr<unsigned char[]> buffer;
    PSID self = ProcessUserSid(GetCurrentProcess(), buffer);
    return self != nullptr && EqualSid(self, sid);
}

}  // namespace

std::string ErrorText(DWORD code) {
    UniqueLocal text;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
    std::string message =
        length > 0 ? Narrow(static_cast<const wchar_t*>(text.get()), length) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ")";
}

Backend::Pipe* Wrap(UniqueHandle pipe) noexcept {
    std::unique_ptr<Backend::Pipe> wrapped(new (std::nothrow) Backend::Pipe);
    if (!wrapped) {
        return nullptr;
    }
    wrapped->pipe = std::move(pipe);
    wrapped->readEvent = NewEvent();
    wrapped->writeEvent = NewEvent();
    wrapped->wake = NewEvent();
    if (!wrapped->readEvent || !wrapped->writeEvent || !wrapped->wake) {
        return nullptr;
    }
    return wrapped.release();
}

bool PipePath(const Core::VelaString& name, std::wstring& path) {
    std::wstring wide;
    if (!Pipes::IsValidPipeName(name) || !Widen(name.c_str(), name.length(), wide)) {
        return false;
    }
    std::wstring candidate = L"\\\\.\\pipe\\" + wide;
    if (candidate.size() > kMaxPipePath) {
        return false;
    }
    path = std::move(candidate);
    return true;
}

bool ProcessIsOfThisUser(DWORD processId, bool orSystem) {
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
    if (owner != nullptr && IsValidSid(owner)) {
        return TrustedOwner(owner);
    }
    ULONG serverId = 0;
    return GetNamedPipeServerProcessId(pipe, &serverId) && ProcessIsOfThisUser(serverId, true);
}

}  // namespace Corvane::Wexel::Vela::Win32

namespace Corvane::Wexel::Vela::Backend {

namespace {

using Win32::UniqueHandle;

// The first read of every message goes into a buffer of this size; a larger message is then
// read straight into its string.
constexpr DWORD kChunk = 132 * 1024;
// A message of at least this size, read into a string of its own, has the next one read
// straight into a string of the same size: a run of large messages of one size then costs one
// ReadFile each, with no copy out of the buffer and no PeekNamedPipe.
constexpr std::size_t kExpectNext = 32 * 1024;

bool IsWoken(const Pipe& pipe) {
    return pipe.woken.load();
}

enum class Wait { kDone, kWoken, kTimedOut };

// The wait that is left until `deadline`, in whole milliseconds rounded up; INFINITE for none.
DWORD MillisecondsLeft(Deadline deadline) {
    if (deadline == kNoDeadline) {
        return INFINITE;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        return 0;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

// Waits for the overlapped operation; when WakePipe or the deadline comes first, cancels it.
Wait Await(Pipe& pipe, OVERLAPPED& operation, Deadline deadline) {
    HANDLE waits[2] = {operation.hEvent, pipe.wake.get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, MillisecondsLeft(deadline));
    if (woke == WAIT_OBJECT_0) {
        return Wait::kDone;
    }
    CancelIoEx(pipe.pipe.get(), &operation);
    DWORD ignored = 0;
    // An operation that completed between the timeout and the cancel counts as done in time.
    const bool completed = GetOverlappedResult(pipe.pipe.get(), &operation, &ignored, TRUE) ||
                           GetLastError() == ERROR_MORE_DATA;
    if (woke == WAIT_TIMEOUT) {
        return completed ? Wait::kDone : Wait::kTimedOut;
    }
    return Wait::kWoken;
}

bool IsPeerGone(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

enum class Part { kLast, kMore, kClosed, kWoken };

// One ReadFile of at most `size` bytes of the current message. kClosed when the peer is gone;
// a caller in the middle of a message makes that a message cut short. Throws once `deadline`
// has passed.
Part ReadPart(Pipe& pipe, char* into, DWORD size, DWORD& got, Deadline deadline) {
    got = 0;
    if (IsWoken(pipe)) {
        return Part::kWoken;
    }
    OVERLAPPED operation{};
    operation.hEvent = pipe.readEvent.get();
    if (!ReadFile(pipe.pipe.get(), into, size, nullptr, &operation)) {
        const DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING) {
            switch (Await(pipe, operation, deadline)) {
                case Wait::kDone:
                    break;
                case Wait::kWoken:
                    return Part::kWoken;
                case Wait::kTimedOut:
                    Pipes::ThrowTimedOut();
            }
        } else if (IsPeerGone(code)) {
            return Part::kClosed;
        } else if (code != ERROR_MORE_DATA) {
            Pipes::ThrowReadFailed(Win32::ErrorText(code));
        }
    }
    if (GetOverlappedResult(pipe.pipe.get(), &operation, &got, FALSE)) {
        return Part::kLast;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_MORE_DATA) {
        return Part::kMore;
    }
    if (IsPeerGone(code)) {
        return Part::kClosed;
    }
    Pipes::ThrowReadFailed(Win32::ErrorText(code));
}

// The rest of a message whose first `got` bytes are in `chunk`, into `message`.
ReadResult ReadRest(Pipe& pipe, const char* chunk, DWORD got, Core::VelaString& message,
                    Deadline deadline) {
    std::string collected;
    // Where the system tells how much of the message is left, read it straight into the string.
    DWORD left = 0;
    if (PeekNamedPipe(pipe.pipe.get(), nullptr, 0, nullptr, nullptr, &left) && left > 0) {
        const std::size_t total = std::size_t{got} + left;
        if (total > Pipes::kMaxMessage) {
            Pipes::ThrowTooLarge();
        }
        char* into = nullptr;
        Core::VelaString whole = Core::VelaString::WithAlignedBuffer(total, 0, into);
        std::memcpy(into, chunk, got);
        DWORD rest = 0;
        switch (ReadPart(pipe, into + got, left, rest, deadline)) {
            case Part::kWoken:
                return ReadResult::kWoken;
            case Part::kClosed:
                Pipes::ThrowCutShort();
            case Part::kLast:
                message = rest == left ? std::move(whole) : Core::VelaString(into, got + rest);
                return ReadResult::kMessage;
            case Part::kMore:
                break;
        }
        collected.assign(into, std::size_t{got} + rest);
    } else {
        collected.assign(chunk, got);
    }
    // No size known (or more than announced): collect the message piece by piece.
    for (;;) {
        const std::size_t size = collected.size();
        if (size > Pipes::kMaxMessage) {
            Pipes::ThrowTooLarge();
        }
        collected.resize(size + kChunk);
        DWORD more = 0;
        const Part part = ReadPart(pipe, &collected[size], kChunk, more, deadline);
        collected.resize(size + more);
        switch (part) {
            case Part::kWoken:
                return ReadResult::kWoken;
            case Part::kClosed:
                Pipes::ThrowCutShort();
            case Part::kLast:
                if (collected.size() > Pipes::kMaxMessage) {
                    Pipes::ThrowTooLarge();
                }
                message = Core::VelaString(collected.data(), collected.size());
                return ReadResult::kMessage;
            case Part::kMore:
                break;
        }
    }
}

// Reads the first part of the next message into the pipe's buffer.
Part ReadFirst(Pipe& pipe, DWORD& got, Deadline deadline) {
    if (!pipe.buffer) {
        pipe.buffer.reset(new char[kChunk]);
    }
    return ReadPart(pipe, pipe.buffer.get(), kChunk, got, deadline);
}

}  // namespace

bool PipeLocation(const Core::VelaString& name, std::string& location) {
    std::wstring path;
    if (!Win32::PipePath(name, path)) {
        return false;
    }
    location = std::string("\\\\.\\pipe\\") + name.c_str();
    return true;
}

std::string PipeNameLimit() {
    // The event pipe's name is the longer one a proxy or a server needs.
    return "\\\\.\\pipe\\NAMEEvent fits in " + std::to_string(Win32::kMaxPipePath) + " characters";
}

namespace {
// What a failed CreateFile of a pipe means: a lack on this side, which no later attempt mends by
// itself, or a server that is not (yet) there or not one to trust.
Outcome OpenFailure(DWORD error) {
    switch (error) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_COMMITMENT_LIMIT:
            return Outcome::kNoResources;
        default:
            return Outcome::kNotFound;
    }
}
}  // namespace

Outcome OpenPipe(const Core::VelaString& name, unsigned busyWaitMs, Pipe*& opened) noexcept {
    try {
        std::wstring path;
        if (!Win32::PipePath(name, path)) {
            VELA_TRACE_LINE("pipe %s: not a valid pipe name", name.c_str());
            return Outcome::kNotFound;
        }
        const ULONGLONG deadline = GetTickCount64() + busyWaitMs;
        UniqueHandle pipe;
        for (;;) {
            // No security attributes: the handle is not inheritable.
            pipe.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, Win32::kClientPipeFlags, nullptr));
            if (pipe) {
                break;
            }
            // Every instance busy: the server is between two clients; give it a moment.
            const ULONGLONG now = GetTickCount64();
            const DWORD error = GetLastError();
            if (error != ERROR_PIPE_BUSY || now >= deadline) {
                VELA_TRACE_LINE("open \\\\.\\pipe\\%s: %s%s", name.c_str(),
                                Win32::ErrorText(error).c_str(),
                                error == ERROR_FILE_NOT_FOUND  ? " (nobody serves it)"
                                : error == ERROR_PIPE_BUSY     ? " (every instance busy)"
                                : error == ERROR_ACCESS_DENIED ? " (access denied)"
                                                               : "");
                return OpenFailure(error);
            }
            const DWORD wait = static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50);
            if (!WaitNamedPipeW(path.c_str(), wait) && GetLastError() != ERROR_SEM_TIMEOUT) {
                return OpenFailure(GetLastError());
            }
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
            const DWORD error = GetLastError();
            VELA_TRACE_LINE("message mode for pipe %s: %s", name.c_str(),
                            Win32::ErrorText(error).c_str());
            return OpenFailure(error);
        }
        if (!Win32::ServerIsTrusted(pipe.get())) {
            VELA_TRACE_LINE("pipe %s refused: its server is neither this user nor the system",
                            name.c_str());
            return Outcome::kNotFound;
        }
        opened = Win32::Wrap(std::move(pipe));
        if (opened == nullptr) {
            VELA_TRACE_LINE("pipe %s: no memory or events for the connection", name.c_str());
            return Outcome::kNoResources;
        }
        return Outcome::kDone;
    } catch (...) {
        VELA_TRACE_LINE("pipe %s: no memory for its path", name.c_str());
        return Outcome::kNoResources;
    }
}

Outcome WriteMessage(Pipe& pipe, const char* data, std::size_t length, Deadline deadline) {
    if (IsWoken(pipe)) {
        return Outcome::kWoken;
    }
    if (length > MAXDWORD) {
        return Outcome::kFailed;
    }
    OVERLAPPED operation{};
    operation.hEvent = pipe.writeEvent.get();
    if (!WriteFile(pipe.pipe.get(), data, static_cast<DWORD>(length), nullptr, &operation)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            VELA_TRACE_LINE("pipe write: %s", Win32::ErrorText(code).c_str());
            return Outcome::kFailed;
        }
        switch (Await(pipe, operation, deadline)) {
            case Wait::kDone:
                break;
            case Wait::kWoken:
                return Outcome::kWoken;
            case Wait::kTimedOut:
                return Outcome::kTimedOut;
        }
    }
    DWORD written = 0;
    return GetOverlappedResult(pipe.pipe.get(), &operation, &written, FALSE) && written == length
               ? Outcome::kDone
               : Outcome::kFailed;
}

void JoinBuffer::Release() noexcept {
    Core::MemoryManager::Release(data);
    data = nullptr;
    capacity = 0;
}

Outcome WriteMessage(Pipe& pipe, const Communication::Pipes::Utils::MessagePart* parts,
                     std::size_t count, Deadline deadline) {
    if (count == 1) {
        return WriteMessage(pipe, parts[0].data, parts[0].length, deadline);
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].length > MAXDWORD - length) {
            return Outcome::kFailed;
        }
        length += parts[i].length;
    }
    JoinBuffer& joined = pipe.joined;
    if (joined.capacity < length) {
        joined.Release();
        // Rounded up, so that a message growing a little does not mean a new block each time.
        const std::size_t capacity = (length + 4095) / 4096 * 4096;
        try {
            joined.data = static_cast<char*>(
                Core::MemoryManager::Allocate(capacity, "Corvane::Wexel::Vela::Backend::Pipe"));
        } catch (...) {
            return Outcome::kFailed;
        }
        joined.capacity = capacity;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].length != 0) {
            std::memcpy(joined.data + at, parts[i].data, parts[i].length);
            at += parts[i].length;
        }
    }
    static const char kEmpty[1] = {'\0'};
    const Outcome written =
        WriteMessage(pipe, length == 0 ? kEmpty : joined.data, length, deadline);
    if (joined.capacity > Pipes::kKeptBuffer) {
        joined.Release();
    }
    return written;
}

ReadResult ReadMessage(Pipe& pipe, const char*& data, std::size_t& length) {
    DWORD got = 0;
    switch (ReadFirst(pipe, got, kNoDeadline)) {
        case Part::kWoken:
            return ReadResult::kWoken;
        case Part::kClosed:
            return ReadResult::kClosed;
        case Part::kLast:
            data = pipe.buffer.get();
            length = got;
            return ReadResult::kMessage;
        case Part::kMore:
            break;
    }
    const ReadResult result = ReadRest(pipe, pipe.buffer.get(), got, pipe.large, kNoDeadline);
    if (result == ReadResult::kMessage) {
        data = pipe.large.c_str();
        length = pipe.large.length();
    }
    return result;
}

namespace {

// The next message read into a string of the size that the last one had (pipe.expected): a
// message of that size is received in place; a smaller one is copied into a string of its own;
// a larger one goes on as a message larger than the buffer does.
ReadResult ReadExpected(Pipe& pipe, Core::VelaString& message, Deadline deadline) {
    const std::size_t size = pipe.expected;
    char* into = nullptr;
    Core::VelaString whole = Core::VelaString::WithAlignedBuffer(size, 0, into);
    DWORD got = 0;
    switch (ReadPart(pipe, into, static_cast<DWORD>(size), got, deadline)) {
        case Part::kWoken:
            return ReadResult::kWoken;
        case Part::kClosed:
            return ReadResult::kClosed;
        case Part::kLast:
            message = got == size ? std::move(whole) : Core::VelaString(into, got);
            return ReadResult::kMessage;
        case Part::kMore:
            break;
    }
    return ReadRest(pipe, into, got, message, deadline);
}

}  // namespace

ReadResult ReadMessage(Pipe& pipe, Core::VelaString& message, Deadline deadline) {
    ReadResult result = ReadResult::kMessage;
    if (pipe.expected != 0) {
        result = ReadExpected(pipe, message, deadline);
    } else {
        DWORD got = 0;
        switch (ReadFirst(pipe, got, deadline)) {
            case Part::kWoken:
                return ReadResult::kWoken;
            case Part::kClosed:
                return ReadResult::kClosed;
            case Part::kLast:
                message = Core::VelaString(pipe.buffer.get(), got);
                break;
            case Part::kMore:
                result = ReadRest(pipe, pipe.buffer.get(), got, message, deadline);
                break;
        }
    }
    if (result == ReadResult::kMessage) {
        pipe.expected = message.length() >= kExpectNext ? message.length() : 0;
    }
    return result;
}

bool Spin(Pipe& pipe, Deadline until) {
    bool alone = true;
    for (;;) {
        if (IsWoken(pipe)) {
            return alone;
        }
        // A message of length 0 shows no bytes: its read waits for the spin's end first.
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.pipe.get(), nullptr, 0, nullptr, &available, nullptr) ||
            available > 0) {
            return alone;  // The message, or the peer gone: the read finds which.
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // On a processor shared with the peer, this lets the peer answer; it says whether
        // another thread ran.
        alone = !SwitchToThread() && alone;
    }
}

void WakePipe(Pipe& pipe) noexcept {
    pipe.woken.store(true);
    SetEvent(pipe.wake.get());
}

void ReleaseLarge(Pipe& pipe) noexcept {
    pipe.large = Core::VelaString();
}

bool MessageWaiting(const Pipe& /*pipe*/) noexcept {
    // Each message is read by system calls of its own: whether the next one has arrived would
    // take one more (PeekNamedPipe, a round trip to the wineserver under Wine).
    return false;
}

void ClosePipe(Pipe* pipe) noexcept {
    delete pipe;
}

}  // namespace Corvane::Wexel::Vela::Backend
