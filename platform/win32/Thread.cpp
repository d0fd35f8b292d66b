#include <VelaCore/Core/Thread.h>

#include <windows.h>

namespace Corvane::Wexel::Vela::Core {

// A Windows thread ends without unwinding through the caller's catch blocks: nothing to pass.
void Thread::PassThreadExit() {}

unsigned long Thread::CurrentProcessId() noexcept {
    return GetCurrentProcessId();
}

}  // namespace Corvane::Wexel::Vela::Core
