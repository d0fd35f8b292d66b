#include "sdk/Pause.h"

// The registration's pause between attempts, without the wait: the missing-server case then
// runs all of its attempts against the real platform at once.
namespace Corvane::Wexel::Vela::SDK::Core::Platform {

void Pause(unsigned) {}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
