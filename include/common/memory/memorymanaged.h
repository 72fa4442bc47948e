// Base of objects placed on an allocator: the object keeps its allocator and its memory
// goes back through it.
#pragma once

#include <cstddef>
#include <new>

#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API MemoryManaged
{
public:
    // Keeps the allocator recorded by operator new(size, allocator); empty otherwise.
    MemoryManaged();
    MemoryManaged(const MemoryManaged&);
    MemoryManaged& operator=(const MemoryManaged&) { return *this; }
    virtual ~MemoryManaged();

    const SharedPtr<Allocator>& getMemoryAllocator() const { return mAllocator; }

    // Throws the out-of-memory exception when the allocator gives no memory.
    static void* operator new(std::size_t size, const SharedPtr<Allocator>& allocator);
    // Memory goes back through mAllocator, which is released only after that.
    static void operator delete(MemoryManaged* object, std::destroying_delete_t);
    static void operator delete(void* memory, const SharedPtr<Allocator>& allocator);

protected:
    SharedPtr<Allocator> mAllocator;
};

} // namespace ZELM::Common::Memory
