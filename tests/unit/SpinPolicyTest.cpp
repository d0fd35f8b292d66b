// When a pipe's read spins: after a spin that its message missed, 1, 2, 4 ... up to 256 reads
// block at once before the next spin; a spin that its message meets makes every read spin again.

#include <gtest/gtest.h>

#include <vector>

#include "common/SpinPolicy.h"

namespace {

using Corvane::Wexel::Vela::Pipes::SpinPolicy;

// The reads among `reads` that spin, each spin met when `met(read)` says so.
template <class Met>
std::vector<int> SpinningReads(SpinPolicy& policy, int first, int reads, Met met) {
    std::vector<int> spun;
    for (int read = first; read < first + reads; ++read) {
        if (policy.SpinNow()) {
            spun.push_back(read);
            policy.Record(met(read));
        }
    }
    return spun;
}

TEST(SpinPolicy, BacksOffByDoublingUpToItsLongestRestAndComesBackOnceASpinIsMet) {
    SpinPolicy policy;
    policy.SetBudget(50);
    const auto never = [](int) { return false; };
    EXPECT_EQ((std::vector<int>{0, 2, 5, 10, 19, 36, 69, 134, 263, 520, 777}),
              SpinningReads(policy, 0, 1000, never));
    // The longest rest holds: 257 reads from one spin to the next.
    EXPECT_EQ((std::vector<int>{1034, 1291}), SpinningReads(policy, 1000, 500, never));
    // The next spin meets its message, and so does every later one: every read spins.
    const std::vector<int> spun = SpinningReads(policy, 1500, 100, [](int) { return true; });
    ASSERT_FALSE(spun.empty());
    EXPECT_EQ(1548, spun.front());
    EXPECT_EQ(1599, spun.back());
    EXPECT_EQ(52u, spun.size());
    EXPECT_EQ(52u, policy.Met());
    EXPECT_EQ(65u, policy.Spins());
}

TEST(SpinPolicy, ABudgetOfZeroNeverSpinsAndOnlyANewBudgetStartsAfresh) {
    SpinPolicy policy;
    EXPECT_FALSE(policy.SpinNow());
    policy.SetBudget(20);
    EXPECT_TRUE(policy.SpinNow());
    policy.Record(false);
    policy.SetBudget(20);  // The same: still resting after the miss.
    EXPECT_FALSE(policy.SpinNow());
    policy.SetBudget(30);  // A new one: spins at once.
    EXPECT_TRUE(policy.SpinNow());
    policy.SetBudget(5000000);
    EXPECT_EQ(1000000u, policy.Budget());
    policy.SetBudget(0);
    EXPECT_FALSE(policy.SpinNow());
    EXPECT_EQ(2u, policy.Spins());
}

}  // namespace
