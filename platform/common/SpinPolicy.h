#ifndef VELACORE_COMMON_SPINPOLICY_H
#define VELACORE_COMMON_SPINPOLICY_H

// When a read polls its pipe without blocking before it blocks, and for how long. Waking a thread
// that blocked costs tens of microseconds on a machine whose idle processors sleep at once (a
// virtual machine's halted vCPU): a read that polls for a little longer than the peer takes to
// answer never sleeps. A poll that the message does not meet only burns processor time, so the
// policy learns: after a spin that ended without the message, the next read blocks at once, and
// after each further such spin twice as many reads do (up to kLongestRest), so that a slow peer
// or a processor shared with it costs almost nothing; a spin that the message meets starts
// spinning on every read again.
//
// One policy per pipe handle, used by the one thread that reads the pipe at a time. Header-only,
// so that a raw benchmark server can use the same policy as the pipes.

#include <VelaCore/Communication/Pipes/Utils.h>

#include <algorithm>
#include <cstdint>

namespace Corvane::Wexel::Vela::Pipes {

class SpinPolicy {
public:
    // The most reads that block at once between two spins of a peer that keeps answering late.
    static constexpr unsigned kLongestRest = 256;

    // Spins of up to `microseconds` (cut to Utils::kMaxSpinMicroseconds) from now on; 0 never
    // spins. A new length starts learning afresh; the same one changes nothing.
    void SetBudget(unsigned microseconds) noexcept {
        microseconds = std::min(microseconds, Communication::Pipes::Utils::kMaxSpinMicroseconds);
        if (microseconds != budget_) {
            budget_ = microseconds;
            rest_ = 0;
            nextRest_ = 0;
        }
    }
    unsigned Budget() const noexcept { return budget_; }

    // Whether the read about to wait spins first; counted.
    bool SpinNow() noexcept {
        if (budget_ == 0) {
            return false;
        }
        if (rest_ > 0) {
            --rest_;
            return false;
        }
        ++spins_;
        return true;
    }

    // How the spin that SpinNow() allowed ended: `met` when the message began to arrive (or the
    // pipe ended) before it ran out.
    void Record(bool met) noexcept {
        if (met) {
            ++met_;
            nextRest_ = 0;
            return;
        }
        nextRest_ = nextRest_ == 0 ? 1 : std::min(nextRest_ * 2, kLongestRest);
        rest_ = nextRest_;
    }

    // How many reads spun, and how many of those spins the message met.
    std::uint64_t Spins() const noexcept { return spins_; }
    std::uint64_t Met() const noexcept { return met_; }

private:
    unsigned budget_ = 0;
    unsigned rest_ = 0;      // Reads left that block at once.
    unsigned nextRest_ = 0;  // How many the next spin that ends empty-handed sets.
    std::uint64_t spins_ = 0;
    std::uint64_t met_ = 0;
};

}  // namespace Corvane::Wexel::Vela::Pipes

#endif
