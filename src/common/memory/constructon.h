// Plain objects (not MemoryManaged) placed on an allocator by hand: the block is checked before
// anything is constructed on it, and given back when the constructor throws.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

// A T constructed on a block of allocator. Throws the out-of-memory exception when the allocator
// gives no block; an exception of the constructor passes, with the block given back.
template <typename T, typename... Arguments>
T* constructOn(const SharedPtr<Allocator>& allocator, Arguments&&... arguments)
{
    static_assert(sizeof(T) <= UINT32_MAX);
    void* block = allocator->alloc(static_cast<std::uint32_t>(sizeof(T)));
    if (!block)
        throwOutOfMemory();
    try {
        return new (block) T(std::forward<Arguments>(arguments)...);
    } catch (...) {
        allocator->free(block);
        throw;
    }
}

// Destroys an object of constructOn and gives its block back to the allocator it came from;
// null is ignored.
template <typename T> void destroyOn(const SharedPtr<Allocator>& allocator, T* object)
{
    if (!object)
        return;
    object->~T();
    allocator->free(object);
}

} // namespace ZELM::Common::Memory
