/*
 * Waits until a Windows handle is signaled, and gives false on timeout or failure.
 */
#include "support/ReadyHandle.h"

#include <windows.h>

namespace vela_test {

bool HandleReady(std::intptr_t handle, int milliseconds) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle),
                               static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace vela_test
