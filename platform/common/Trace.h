#ifndef VELA_COMMON_TRACE_H
#define VELA_COMMON_TRACE_H

// VELA_TRACE=1 in the environment: one line on standard error, prefixed "vela: ", for each step
// that failed or was refused (a pipe path tried and why, a directory refused, a peer of another
// user, a frame over the cap, an event dropped). The variable is read once; when it is not set a
// call site costs one load of a flag and a branch, and formats nothing.

namespace Corvane::Wexel::Vela::Trace {

// Whether VELA_TRACE=1 was set when the library first asked.
bool Enabled() noexcept;

// Reads VELA_TRACE again at the next Enabled() (for tests that set it).
void Reload() noexcept;

// Writes "vela: " + the formatted text + a newline to standard error, in one write.
void Line(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Corvane::Wexel::Vela::Trace

// VELA_TRACE_LINE("cannot connect to %s: %s", path, reason): the arguments are evaluated only
// when tracing is on.
#define VELA_TRACE_LINE(...)                                  \
    do {                                                      \
        if (::Corvane::Wexel::Vela::Trace::Enabled()) {       \
            ::Corvane::Wexel::Vela::Trace::Line(__VA_ARGS__); \
        }                                                     \
    } while (false)

#endif
