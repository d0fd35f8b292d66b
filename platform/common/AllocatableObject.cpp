/*
 * Sends single and array allocations of AllocatableObject and its derived classes through
 * MemoryManager, with matching deletes that release there.
 */
#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/MemoryManager.h>

namespace Corvane::Wexel::Vela::Core {

namespace {
// Derived classes inherit these operators, so their allocations carry this name too, not their
// own.
constexpr const char* kTypeName = "Corvane::Wexel::Vela::Core::AllocatableObject";
}

void* AllocatableObject::operator new(std::size_t size) {
    return MemoryManager::Allocate(size, kTypeName);
}

void* AllocatableObject::operator new[](std::size_t size) {
    return MemoryManager::Allocate(size, kTypeName);
}

void AllocatableObject::operator delete(void* block) noexcept {
    MemoryManager::Release(block);
}

void AllocatableObject::operator delete[](void* block) noexcept {
    MemoryManager::Release(block);
}

}  // namespace Corvane::Wexel::Vela::Core
