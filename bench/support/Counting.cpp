/*
 * Replaces the global operator new and delete with malloc and free and counts the calls of new
 * while a shared switch is on. The array new goes through the plain one, so both are counted in
 * one place. StopCounting() leaves the total for GlobalNews() to read.
 */
#include "support/Counting.h"

namespace vela_bench {

namespace {
std::atomic<bool> counting{false};
std::atomic<long> globalNews{0};
}  // namespace

void StartCounting() {
    counting.store(true);
}
void StopCounting() {
    counting.store(false);
}
bool Counting() {
    return counting.load(std::memory_order_relaxed);
}
long GlobalNews() {
    return globalNews.load();
}

}  // namespace vela_bench

// The counting global allocator: whatever does not go through the memory manager shows here.
void* operator new(std::size_t size) {
    if (vela_bench::Counting()) {
        vela_bench::globalNews.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory here.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
