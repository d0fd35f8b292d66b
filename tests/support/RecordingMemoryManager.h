#ifndef VELA_TESTS_RECORDINGMEMORYMANAGER_H
#define VELA_TESTS_RECORDINGMEMORYMANAGER_H

// A MemoryManager for tests: records every allocation and release, and can be told to fail the
// Nth allocation with std::bad_alloc. Installed for its lifetime, uninstalled (restoring the
// previous manager) when it goes out of scope.

#include <VelaCore/Core/MemoryManager.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace vela_test {

class RecordingMemoryManager : public Corvane::Wexel::Vela::Core::MemoryManager {
public:
    // failAt: the 1-based number of the allocation that throws (0: none fails).
    explicit RecordingMemoryManager(int failAt = 0)
        : failAt_(failAt), previous_(setMemoryManager(this)) {}
    ~RecordingMemoryManager() override { setMemoryManager(previous_); }
    RecordingMemoryManager(const RecordingMemoryManager&) = delete;
    RecordingMemoryManager& operator=(const RecordingMemoryManager&) = delete;

    void* allocate(std::size_t size, const char* typeName) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++allocations_ == failAt_) {
            throw std::bad_alloc();
        }
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        live_[block] = typeName;
        sizes_[block] = size;
        liveBytes_ += size;
        typeNames_.push_back(typeName);
        return block;
    }

    void deallocate(void* block) override {
        std::lock_guard<std::mutex> lock(mutex_);
        released_.push_back(block);
        live_.erase(block);
        if (const auto entry = sizes_.find(block); entry != sizes_.end()) {
            liveBytes_ -= entry->second;
            sizes_.erase(entry);
        }
        std::free(block);
    }

    // Allocation attempts so far, the failed one included.
    int Allocations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return allocations_;
    }
    // Blocks handed out and not yet released, with their type names.
    std::map<void*, std::string> Live() {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_;
    }
    // The bytes of the blocks handed out and not yet released.
    std::size_t LiveBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return liveBytes_;
    }
    // The type name of every successful allocation, in order.
    std::vector<std::string> TypeNames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return typeNames_;
    }
    // Every released block, in order.
    std::vector<void*> Released() {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    std::mutex mutex_;
    int failAt_;
    int allocations_ = 0;
    std::map<void*, std::string> live_;
    std::map<void*, std::size_t> sizes_;
    std::size_t liveBytes_ = 0;
    std::vector<std::string> typeNames_;
    std::vector<void*> released_;
    MemoryManager* previous_;
};

}  // namespace vela_test

#endif
