#ifndef VELA_TESTS_FAULTWRITER_H
#define VELA_TESTS_FAULTWRITER_H

// How vela_fault_server breaks a reply on Windows. A message-mode pipe carries whole messages:
// a reply can only be cut by the writer's death, and Wine delivers a write that has started
// whole even then, so the server dies with the reply unsent.

#include <windows.h>

#include <string>

#include "win32/WinPipe.h"

namespace vela_fault {

inline HANDLE PipeOf(void* handle) {
    return static_cast<Corvane::Wexel::Vela::Win32::PipeHandle*>(handle)->pipe.get();
}

// Starts a write of `length` bytes that outlives this call (the buffer and its operation are
// never released: the process ends or stalls right after).
inline void StartWrite(void* handle, std::size_t length) {
    auto* operation = new OVERLAPPED{};
    operation->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* bytes = new std::string(length, 'x');
    WriteFile(PipeOf(handle), bytes->data(), static_cast<DWORD>(bytes->size()), nullptr, operation);
}

// Dies while the client waits for its reply.
[[noreturn]] inline void HalfReplyThenDie(void*) {
    TerminateProcess(GetCurrentProcess(), 9);
    ExitProcess(9);
}

// Starts a reply one byte over the 64 MiB cap, then stalls until killed.
[[noreturn]] inline void OversizeThenStall(void* handle) {
    StartWrite(handle, 64u * 1024 * 1024 + 1);
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace vela_fault

#endif
