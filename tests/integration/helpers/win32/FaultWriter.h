#ifndef VELA_TESTS_FAULTWRITER_H
#define VELA_TESTS_FAULTWRITER_H

// How vela_fault_server breaks the wire on Windows. A message-mode pipe carries whole messages
// with no length header, so each fault takes its nearest message-mode form:
// - a frame that carries what it announces is one message of that length;
// - a frame that announces more than the 64 MiB cap is one message one byte over the cap (the
//   reader must refuse it by its size, whatever the header would have said);
// - a frame cut short writes nothing: a message can only be cut by its writer's death, and Wine
//   delivers a write that has started whole even then;
// - stray bytes are one message of those bytes.

#include <windows.h>

#include <cstdint>
#include <string>

#include <VelaCore/Communication/Pipes/Utils.h>

namespace vela_fault {

inline void WriteMessage(void* handle, const std::string& bytes) {
    Corvane::Wexel::Vela::Communication::Pipes::Utils::SendMessageW(
        handle, Corvane::Wexel::Vela::Core::VelaString(bytes.data(), bytes.size()));
}

inline void WriteFrame(void* handle, std::uint64_t announced, const std::string& carried) {
    constexpr std::uint64_t kCap = 64ull * 1024 * 1024;
    if (announced > kCap) {
        WriteMessage(handle, std::string(kCap + 1, 'x'));
    } else if (carried.size() >= announced) {
        WriteMessage(handle, carried.substr(0, announced));
    }
}

inline void WriteStray(void* handle, const std::string& bytes) {
    WriteMessage(handle, bytes);
}

// Ends the process at once with exit code -1, as a killed process reports on POSIX.
[[noreturn]] inline void Die() {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}

// A message cannot trickle in: the whole reply comes as late as its last byte would have.
inline void Drip(void* handle, std::uint32_t length, unsigned intervalMs) {
    Sleep(length * intervalMs);
    WriteMessage(handle, std::string(length, 'x'));
}

[[noreturn]] inline void StallForever();

// Windows has no SIGSTOP: the connection goes silent instead.
inline void Freeze() {
    StallForever();
}

[[noreturn]] inline void StallForever() {
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace vela_fault

#endif
