// The failure guard's structured-exception layer with real processor faults and raised
// exceptions, not mocks of them.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "sdk/FailureGuard.h"

namespace {

using Corvane::Wexel::Vela::SDK::Core::Platform::FailureGuard;

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int quotient = 0;

struct Fault {
    const char* name;
    void (*raise)();
};

const Fault kFaults[] = {
    {"read access violation", [] { static_cast<void>(*nowhere); }},
    {"write access violation", [] { *nowhere = 1; }},
    {"integer division by zero", [] { quotient = 10 / zero; }},
    {"raised exception", [] { RaiseException(0xE0564C41, 0, 0, nullptr); }},
    {"standard exception", [] { throw std::runtime_error("boom"); }},
    {"non-standard exception", [] { throw 42; }},
};

// Every kind of failure ends the block and is reported, and a C++ exception thrown and caught
// afterwards on the same thread still works.
void CheckAllFaults() {
    for (const Fault& fault : kFaults) {
        bool after = false;
        EXPECT_FALSE(FailureGuard([&] {
            fault.raise();
            after = true;
        })) << fault.name;
        EXPECT_FALSE(after) << fault.name;
        bool caught = false;
        try {
            throw std::logic_error(fault.name);
        } catch (const std::logic_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught) << fault.name;
    }
    int ran = 0;
    EXPECT_TRUE(FailureGuard([&] { ++ran; }));
    EXPECT_EQ(1, ran);
}

TEST(StructuredFailureGuard, ContainsFaultsOnTheMainThread) {
    CheckAllFaults();
}

TEST(StructuredFailureGuard, ContainsFaultsOnAnotherThread) {
    std::thread(CheckAllFaults).join();
}

TEST(StructuredFailureGuard, StaysReliableOverManyFaultsInARow) {
    int contained = 0;
    for (int i = 0; i < 2000; ++i) {
        contained += FailureGuard([] { *nowhere = 2; }) ? 0 : 1;
        contained += FailureGuard([] { throw std::runtime_error("again"); }) ? 0 : 1;
    }
    EXPECT_EQ(4000, contained);
}

volatile bool bottomless = true;

// Recurses until the stack runs out; the volatile frame and the use after the call keep the
// optimiser from turning it into a loop.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (!bottomless) {
        return depth;
    }
    return Recurse(depth + 1) + frame[0];
}

// Runs this test program again with only `test` (a disabled one) and VELA_OVERFLOWS=count in
// its environment; returns its exit code.
DWORD RunChild(const char* test, int count) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" --gtest_also_run_disabled_tests " +
                       "--gtest_filter=StructuredFailureGuard." + test;
    SetEnvironmentVariableA("VELA_OVERFLOWS", std::to_string(count).c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    DWORD code = 1000;
    if (CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    SetEnvironmentVariableA("VELA_OVERFLOWS", nullptr);
    return code;
}

// What the child exits with when every overflow was contained: a process that the system ends
// on a stack overflow may exit with 0.
constexpr DWORD kAllContained = 77;

// The child's part: VELA_OVERFLOWS stack overflows in a row on this thread, each contained.
TEST(StructuredFailureGuard, DISABLED_OverflowsInARow) {
    char count[16] = "0";
    GetEnvironmentVariableA("VELA_OVERFLOWS", count, sizeof count);
    for (int round = 0; round < std::atoi(count); ++round) {
        ASSERT_FALSE(FailureGuard([] { quotient = Recurse(0); })) << round;
    }
    ASSERT_TRUE(FailureGuard([] { quotient = 1; }));
    std::fflush(stdout);
    ExitProcess(kAllContained);
}

// A stack overflow uses up the thread's guard page: unless the guard puts it back, the second
// overflow on the same thread ends the process. In a child process, since a failure here ends
// the process; skipped where the system cannot contain even one (Wine 8 ends the process when
// it raises the overflow, with too little stack left to report it).
TEST(StructuredFailureGuard, ContainsAStackOverflowTwiceOnTheSameThread) {
    if (RunChild("DISABLED_OverflowsInARow", 1) != kAllContained) {
        GTEST_SKIP() << "this system ends the process on a first stack overflow";
    }
    EXPECT_EQ(kAllContained, RunChild("DISABLED_OverflowsInARow", 3));
}

TEST(StructuredFailureGuard, NestedGuardsContainTheInnerFault) {
    bool innerReported = true;
    EXPECT_TRUE(FailureGuard([&] { innerReported = FailureGuard([] { *nowhere = 3; }); }));
    EXPECT_FALSE(innerReported);
}

}  // namespace
