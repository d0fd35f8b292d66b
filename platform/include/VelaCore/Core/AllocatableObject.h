#ifndef VELACORE_CORE_ALLOCATABLEOBJECT_H
#define VELACORE_CORE_ALLOCATABLEOBJECT_H

#include <cstddef>

#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core {

// Empty base whose class operators route every new and delete of a derived object through the
// installed MemoryManager (or the global operators when none is installed). Deleting through a
// pointer to any base with a virtual destructor releases through these operators as well.
class VELACORE_API AllocatableObject {
public:
    static void* operator new(std::size_t size);
    static void* operator new[](std::size_t size);
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void* operator new[](std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept;
    static void operator delete[](void* block) noexcept;
    static void operator delete(void*, void*) noexcept {}
    static void operator delete[](void*, void*) noexcept {}
};

}  // namespace Corvane::Wexel::Vela::Core

#endif
