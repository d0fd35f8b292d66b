#include "sdk/Pause.h"

#include <time.h>

#include <cerrno>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

void Pause(unsigned milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not shorten the pause: sleep again for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
