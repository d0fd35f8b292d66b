#ifndef VELA_BENCH_COUNTING_H
#define VELA_BENCH_COUNTING_H

// Allocation counting for the profiles: a memory manager that counts its blocks by type name
// and size, and a global operator new (defined in Counting.cpp, linked into the program) that
// counts what does not go through the manager. Both count only between StartCounting() and
// StopCounting().

#include <VelaCore/Core/MemoryManager.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace vela_bench {

void StartCounting();
void StopCounting();
bool Counting();
// Calls of the global operator new while counting.
long GlobalNews();

// Counts every block by the type name and size it is asked for, in a fixed table so that
// counting allocates nothing itself.
class CountingManager : public Corvane::Wexel::Vela::Core::MemoryManager {
public:
    struct Entry {
        const char* name;
        std::size_t size;
        long count;
    };

    void* allocate(std::size_t size, const char* typeName) override {
        if (Counting()) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t i = 0;
            while (i < used_ && (entries_[i].name != typeName || entries_[i].size != size)) {
                ++i;
            }
            if (i == used_ && used_ < kEntries) {
                entries_[used_++] = Entry{typeName, size, 0};
            }
            if (i < used_) {
                ++entries_[i].count;
            }
        }
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    void deallocate(void* block) override { std::free(block); }

    std::vector<Entry> Counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<Entry>(entries_, entries_ + used_);
    }

private:
    static constexpr std::size_t kEntries = 64;
    std::mutex mutex_;
    Entry entries_[kEntries] = {};
    std::size_t used_ = 0;
};

}  // namespace vela_bench

#endif
