#ifndef VELA_TESTS_RECORDINGMEMORYMANAGER_H
#define VELA_TESTS_RECORDINGMEMORYMANAGER_H

// A MemoryManager for tests: records every allocation and release, and fails with std::bad_alloc
// the allocations that a predicate picks (by number, size or type name). Installed for its
// lifetime, uninstalled (restoring the previous manager) when it goes out of scope. Blocks come
// from the global operator new, as the default manager's do, so that a block may be released
// by the other manager once this one is gone.

#include <VelaCore/Core/MemoryManager.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vela_test {

class RecordingMemoryManager : public Corvane::Wexel::Vela::Core::MemoryManager {
public:
    // number: 1-based, counting every allocation attempt since the manager was made.
    using Failure = std::function<bool(int number, std::size_t size, const char* typeName)>;

    // failAt: the number of the allocation that throws (0: none fails).
    explicit RecordingMemoryManager(int failAt = 0) : previous_(setMemoryManager(this)) {
        if (failAt != 0) {
            FailWhen([failAt](int number, std::size_t, const char*) { return number == failAt; });
        }
    }
    ~RecordingMemoryManager() override { setMemoryManager(previous_); }
    RecordingMemoryManager(const RecordingMemoryManager&) = delete;
    RecordingMemoryManager& operator=(const RecordingMemoryManager&) = delete;

    void* allocate(std::size_t size, const char* typeName) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++allocations_;
        if (fail_ && fail_(allocations_, size, typeName)) {
            throw std::bad_alloc();
        }
        void* block = ::operator new(size);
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
        ::operator delete(block);
    }

    // From now on the allocations for which `fail` is true throw; null: none does.
    void FailWhen(Failure fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_ = std::move(fail);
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
    Failure fail_;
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
