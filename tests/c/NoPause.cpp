#include "sdk/Pause.h"

// The registration's pause between attempts, without the wait: the missing-server case then
// runs all of its attempts against the real platform at once.
namespace Corvane::Wexel::Vela::SDK::Core::Platform {

bool Pause(std::unique_lock<std::mutex>&, std::condition_variable&, unsigned,
           bool (*stopped)(const void* context), const void* context) {
    return !stopped(context);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
