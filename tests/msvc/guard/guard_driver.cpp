// The failure guard as an MSVC-ABI build compiles it, driven with real processor faults and
// thrown exceptions. No MSVC runtime here: the few std::exception members it uses are
// defined below, everything else comes from the system's msvcrt.dll.

#include <windows.h>

#include <exception>

#include <VelaCore/Core/Thread.h>

#include "sdk/FailureGuard.h"

// From msvcrt.dll, declared here: mingw-w64's <stdio.h> routes printf to its own runtime.
extern "C" int printf(const char*, ...);
extern "C" void free(void*);

std::exception::~exception() noexcept {}
const char* std::exception::what() const noexcept {
    return "std::exception";
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}

// Where a noexcept function ends when an exception reaches it: the failure this driver exists
// to catch.
extern "C" void __std_terminate() {
    printf("terminate\n");
    ExitProcess(3);
}

// The platform library's, which this driver does not link; on Windows it passes nothing on.
void Corvane::Wexel::Vela::Core::Thread::PassThreadExit() {}

int main();
extern "C" void mainCRTStartup() {
    ExitProcess(static_cast<UINT>(main()));
}

namespace {

using Corvane::Wexel::Vela::SDK::Core::Platform::FailureGuard;

struct Failure : std::exception {};

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int result = 0;

int Report(const char* name, bool completed, bool expected) {
    printf("%-26s %s\n", name, completed ? "completed" : "contained");
    return completed == expected ? 0 : 1;
}

}  // namespace

int main() {
    int failures = 0;
    failures += Report("read access violation", FailureGuard([] { result = *nowhere; }), false);
    failures += Report("write access violation", FailureGuard([] { *nowhere = 1; }), false);
    // A dividend the compiler cannot see: it would turn 1 / x into a comparison.
    failures += Report("integer division by zero", FailureGuard([] {
                           volatile int dividend = 7;
                           result = dividend / zero;
                       }),
                       false);
    failures += Report("RaiseException",
                       FailureGuard([] { RaiseException(0xE0564C41, 0, 0, nullptr); }), false);
    failures += Report("std::exception thrown", FailureGuard([] { throw Failure(); }), false);
    failures += Report("int thrown", FailureGuard([] { throw 42; }), false);
    int contained = 0;
    for (int i = 0; i < 1000; ++i) {
        contained += FailureGuard([] { *nowhere = 2; }) ? 0 : 1;
        contained += FailureGuard([] { throw Failure(); }) ? 0 : 1;
    }
    failures += Report("2000 faults in a row", contained != 2000, false);
    bool caught = false;
    try {
        throw Failure();
    } catch (const std::exception&) {
        caught = true;
    }
    failures += Report("a throw after them", !caught, false);
    failures += Report("a block that returns", FailureGuard([] { result = 1; }), true);
    printf("%s\n", failures == 0 ? "all as expected" : "FAILED");
    return failures;
}
