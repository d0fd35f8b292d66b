#ifndef VELASDK_PLATFORM_PAUSE_H
#define VELASDK_PLATFORM_PAUSE_H

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

// Blocks the calling thread for `milliseconds` (the registration loop's pause between attempts
// to open the pipe). The unit tests replace it with a counter.
void Pause(unsigned milliseconds);

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform

#endif
