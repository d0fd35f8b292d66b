/*
 * Suspends the calling thread; zero only yields its time slice.
 */
#include "sdk/Pause.h"

#include <windows.h>

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

void Pause(unsigned milliseconds) {
    Sleep(milliseconds);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
