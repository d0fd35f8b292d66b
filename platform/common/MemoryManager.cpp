/*
 * Sends each allocation to the installed manager, or to the global operator new and delete when
 * there is none. Release asks for the manager current at that moment, so a block must be released
 * under the same manager it was allocated under.
 */
#include <VelaCore/Core/MemoryManager.h>

#include <atomic>
#include <new>

namespace Corvane::Wexel::Vela::Core {

namespace {
std::atomic<MemoryManager*> installedManager{nullptr};
}

MemoryManager::~MemoryManager() = default;

MemoryManager* MemoryManager::getMemoryManager() noexcept {
    return installedManager.load(std::memory_order_acquire);
}

MemoryManager* MemoryManager::setMemoryManager(MemoryManager* manager) noexcept {
    return installedManager.exchange(manager, std::memory_order_acq_rel);
}

void* MemoryManager::Allocate(std::size_t size, const char* typeName) {
    if (MemoryManager* manager = getMemoryManager()) {
        void* block = manager->allocate(size, typeName);
        if (block == nullptr) {
            // A manager's null becomes an exception, so callers need no null check.
            throw std::bad_alloc();
        }
        return block;
    }
    return ::operator new(size);
}

void MemoryManager::Release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (MemoryManager* manager = getMemoryManager()) {
        manager->deallocate(block);
    } else {
        ::operator delete(block);
    }
}

}  // namespace Corvane::Wexel::Vela::Core
