#ifndef VELA_TESTS_TESTENVIRONMENT_H
#define VELA_TESTS_TESTENVIRONMENT_H

// Shared helpers of the integration tests: a private pipe directory per test program, unique
// pipe names, waits that a slow environment (a sanitizer, Wine) scales.

#include <chrono>
#include <functional>
#include <string>

namespace vela_test {

// The factor by which waits are stretched: $VELA_TEST_TIME_SCALE, default 1.
double TimeScale();
std::chrono::milliseconds Scaled(std::chrono::milliseconds base);

// A pipe name unique within this run ("<prefix>-<pid>-<n>").
std::string UniquePipeName(const std::string& prefix);

// Polls `condition` every millisecond until it holds or `timeout` (scaled) passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The folder of the running test executable, where the helper programs are built.
std::string ExecutableDirectory();

// True where a pipe is a byte stream framed by the platform (POSIX); false where the system
// carries whole messages (Windows), so that faults of the framing itself cannot occur.
bool PipesAreByteStreams();

}  // namespace vela_test

#endif
