// The failure guard's structured-exception layer with real processor faults and raised
// exceptions, not mocks of them.

#include <gtest/gtest.h>
#include <windows.h>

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

TEST(StructuredFailureGuard, NestedGuardsContainTheInnerFault) {
    bool innerReported = true;
    EXPECT_TRUE(FailureGuard([&] { innerReported = FailureGuard([] { *nowhere = 3; }); }));
    EXPECT_FALSE(innerReported);
}

}  // namespace
