#include "common/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Corvane::Wexel::Vela::Trace {

namespace {
// -1 until the environment is read, then 0 or 1. Read once: the environment is not expected to
// change under a running client, and a relaxed load is all a call site pays afterwards. Two
// threads that both read it first store the same value.
std::atomic<int> state{-1};
}  // namespace

bool Enabled() noexcept {
    int enabled = state.load(std::memory_order_relaxed);
    if (enabled < 0) {
        const char* value = std::getenv("VELA_TRACE");
        enabled = value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
        state.store(enabled, std::memory_order_relaxed);
    }
    return enabled == 1;
}

void Reload() noexcept {
    state.store(-1, std::memory_order_relaxed);
}

void Line(const char* format, ...) noexcept {
    // One buffer, one write: lines from several threads do not interleave.
    char line[1024] = "vela: ";
    const std::size_t prefix = std::strlen(line);
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return;
    }
    std::size_t length = prefix + static_cast<std::size_t>(written);
    if (length > sizeof line - 2) {
        length = sizeof line - 2;  // Cut: a line, not a message, is the point.
    }
    line[length] = '\n';
    std::fwrite(line, 1, length + 1, stderr);
}

}  // namespace Corvane::Wexel::Vela::Trace
