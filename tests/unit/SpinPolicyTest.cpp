// The spin's back-off, alone: how many reads block at once after spins that ran out, and what a
// spin that met its message does to that.

#include <gtest/gtest.h>

#include <vector>

#include "common/SpinPolicy.h"

namespace {

using Corvane::Wexel::Vela::Pipes::SpinPolicy;

// Which of `reads` reads spin when every spin ends `met`.
std::vector<int> SpinningReads(SpinPolicy& spin, int reads, bool met) {
    std::vector<int> spun;
    for (int read = 1; read <= reads; ++read) {
        if (spin.SpinNow()) {
            spun.push_back(read);
            spin.Record(met);
        }
    }
    return spun;
}

TEST(SpinPolicy, RestsTwiceAsLongAfterEachEmptySpinAndNotAtAllOnceOneMeets) {
    SpinPolicy spin;
    EXPECT_TRUE(SpinningReads(spin, 5, false).empty());  // No budget: no spin.
    spin.SetBudget(20);
    EXPECT_EQ((std::vector<int>{1, 3, 6, 11, 20, 37}), SpinningReads(spin, 60, false));
    // The rest stops growing at its longest.
    std::vector<int> late = SpinningReads(spin, 4000, false);
    ASSERT_GE(late.size(), 3u);
    EXPECT_EQ(static_cast<int>(spin.kLongestRest) + 1, late.back() - late[late.size() - 2]);
    // A spin that meets its message makes the next read spin again, and every one after it.
    while (!spin.SpinNow()) {
    }
    spin.Record(true);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), SpinningReads(spin, 5, true));
    // A new budget learns afresh; the same one changes nothing.
    SpinningReads(spin, 1, false);
    spin.SetBudget(20);
    EXPECT_FALSE(spin.SpinNow());
    spin.SetBudget(50);
    EXPECT_TRUE(spin.SpinNow());
}

}  // namespace
