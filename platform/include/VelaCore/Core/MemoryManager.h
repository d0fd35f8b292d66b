#ifndef VELACORE_CORE_MEMORYMANAGER_H
#define VELACORE_CORE_MEMORYMANAGER_H

/// @file
/// Core::MemoryManager: a client-supplied allocator for the libraries' memory.

#include <cstddef>

#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core {

/// A client-supplied allocator for the memory that libvelacore and the SDK allocate: the
/// objects of every class derived from AllocatableObject, the text of every VelaString, and the
/// containers inside the libraries.
///
/// With no manager installed (the default) the global operators new and delete are used. The
/// manager is asked anew at every allocation and every release, so a client installs it before
/// the first allocation it should see and keeps it installed (and alive) until the last block it
/// handed out has been released. Both operations may be called from any thread at once.
class VELACORE_API MemoryManager {
public:
    /// A manager is deleted by the client that made it, once no block of it is in use.
    virtual ~MemoryManager();

    /// Returns a block of at least `size` bytes, aligned for any standard type. `typeName` names
    /// what the block is for (a run-time type name where one is known). Never returns null: a
    /// manager that cannot allocate throws (std::bad_alloc); a null result is treated the same.
    virtual void* allocate(std::size_t size, const char* typeName) = 0;

    /// Releases a block that allocate() returned.
    virtual void deallocate(void* block) = 0;

    /// The installed manager, or null.
    static MemoryManager* getMemoryManager() noexcept;

    /// Installs `manager` (null restores the global operators) and returns the previous one.
    static MemoryManager* setMemoryManager(MemoryManager* manager) noexcept;

    /// Allocates through the installed manager or the global operator new; throws std::bad_alloc.
    static void* Allocate(std::size_t size, const char* typeName);
    /// Releases through the installed manager or the global operator delete; null is ignored.
    static void Release(void* block) noexcept;

protected:
    /// For derived managers.
    MemoryManager() = default;
    /// For derived managers.
    MemoryManager(const MemoryManager&) = default;
    /// For derived managers.
    MemoryManager& operator=(const MemoryManager&) = default;
};

}  // namespace Corvane::Wexel::Vela::Core

#endif
