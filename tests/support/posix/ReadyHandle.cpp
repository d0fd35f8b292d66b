/*
 * Waits with poll until a descriptor has input; a wait cut short by a signal starts over with the
 * full timeout.
 */
#include "support/ReadyHandle.h"

#include <poll.h>

#include <cerrno>

namespace vela_test {

bool HandleReady(std::intptr_t handle, int milliseconds) {
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    int ready;
    do {
        ready = poll(&watched, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (watched.revents & POLLIN) != 0;
}

}  // namespace vela_test
