/*
 * Ties an object to the allocator it was placed on: operator new announces the allocator, the
 * constructor claims it by address, and the destroying delete gives the memory back to it.
 */
#include "common/memory/memorymanaged.h"

#include "common/memory/placement.h"

namespace ZELM::Common::Memory {

MemoryManaged::MemoryManaged()
{
    if (const SharedPtr<Allocator>* allocator = Placement::claim(this))
        mAllocator = *allocator;
}

// A copy lives wherever it was placed, not on the source's allocator.
MemoryManaged::MemoryManaged(const MemoryManaged&) : MemoryManaged() {}

MemoryManaged::~MemoryManaged() = default;

void* MemoryManaged::operator new(std::size_t size, const SharedPtr<Allocator>& allocator)
{
    void* memory = size <= Z_MAX_UINT32 ? allocator->alloc(static_cast<std::uint32_t>(size)) : nullptr;
    if (!memory)
        throwOutOfMemory();
    Placement::announce(memory, size, &allocator);
    return memory;
}

void MemoryManaged::operator delete(MemoryManaged* object, std::destroying_delete_t)
{
    // Both are taken before the destructor runs: the member ends with the object, and dynamic_cast
    // needs it alive to find the start of the whole allocation.
    SharedPtr<Allocator> allocator = object->mAllocator;
    void* memory = dynamic_cast<void*>(object);
    object->~MemoryManaged();
    if (allocator)
        allocator->free(memory);
    else
        ::operator delete(memory);
}

// Runs when construction throws; an announcement left unclaimed could match a later object at this
// address.
void MemoryManaged::operator delete(void* memory, const SharedPtr<Allocator>& allocator)
{
    Placement::withdraw(memory);
    allocator->free(memory);
}

} // namespace ZELM::Common::Memory
