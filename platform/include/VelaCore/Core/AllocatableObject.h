#ifndef VELACORE_CORE_ALLOCATABLEOBJECT_H
#define VELACORE_CORE_ALLOCATABLEOBJECT_H

/// @file
/// Core::AllocatableObject: the base whose operators new and delete go through the installed
/// Core::MemoryManager.

#include <cstddef>

#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core {

/// Empty base of the SDK's and the platform's classes, whose class operators route every new and
/// delete of a derived object through the installed MemoryManager (or the global operators when
/// none is installed). Deleting through a pointer to any base with a virtual destructor releases
/// through these operators as well. A class of yours derived from an SDK class inherits them: a
/// proxy made with `new` is allocated by the installed MemoryManager.
class VELACORE_API AllocatableObject {
public:
    /// Allocates an object through the installed MemoryManager; throws std::bad_alloc.
    static void* operator new(std::size_t size);
    /// Allocates an array through the installed MemoryManager; throws std::bad_alloc.
    static void* operator new[](std::size_t size);
    /// Placement new: constructs at `where`, allocates nothing.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    /// Placement new of an array: constructs at `where`, allocates nothing.
    static void* operator new[](std::size_t, void* where) noexcept { return where; }
    /// Releases an object through the installed MemoryManager.
    static void operator delete(void* block) noexcept;
    /// Releases an array through the installed MemoryManager.
    static void operator delete[](void* block) noexcept;
    /// The placement form's pair: releases nothing.
    static void operator delete(void*, void*) noexcept {}
    /// The placement form's pair for arrays: releases nothing.
    static void operator delete[](void*, void*) noexcept {}
};

}  // namespace Corvane::Wexel::Vela::Core

#endif
