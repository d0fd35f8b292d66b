#ifndef VELASDK_PLATFORM_VELASTLALLOCATOR_H
#define VELASDK_PLATFORM_VELASTLALLOCATOR_H

#include <cstddef>
#include <limits>
#include <new>
#include <typeinfo>

#include <VelaCore/Core/MemoryManager.h>

namespace Corvane::Wexel::Vela::SDK::Core {

// Allocator of the standard containers and string streams inside the SDK. The memory manager is
// asked at each allocation and each release: when one is installed it allocates, tagged with the
// run-time type name of T; otherwise the global operators new and delete are used.
template <class T>
struct velastlallocator {
    using value_type = T;

    velastlallocator() noexcept = default;
    template <class U>
    velastlallocator(const velastlallocator<U>&) noexcept {}  // NOLINT: rebinding converts.

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(
            Vela::Core::MemoryManager::Allocate(count * sizeof(T), typeid(T).name()));
    }

    void deallocate(T* block, std::size_t) noexcept { Vela::Core::MemoryManager::Release(block); }
};

template <class T, class U>
bool operator==(const velastlallocator<T>&, const velastlallocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const velastlallocator<T>&, const velastlallocator<U>&) noexcept {
    return false;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
