#ifndef VELA_TESTS_READYHANDLE_H
#define VELA_TESTS_READYHANDLE_H

// What an event loop sees of a handle the library hands out to be waited on: on POSIX a
// descriptor that poll() finds readable, on Windows an event that WaitForSingleObject finds
// signalled. One implementation per system (support/posix/, support/win32/).

#include <cstdint>

namespace vela_test {

// True when `handle` is ready within `milliseconds` (0: now, without waiting).
bool HandleReady(std::intptr_t handle, int milliseconds = 0);

}  // namespace vela_test

#endif
