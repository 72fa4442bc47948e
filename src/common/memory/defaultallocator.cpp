/*
 * Serves blocks straight from the global heap; a failed nothrow new ends in throwOutOfMemory, so
 * callers get an exception instead of null.
 */
#include "common/memory/defaultallocator.h"

#include <new>

namespace ZELM::Common::Memory {

DefaultAllocator::DefaultAllocator(const char* name) : Allocator(name) {}

DefaultAllocator::~DefaultAllocator() = default;

void* DefaultAllocator::alloc(std::uint32_t size)
{
    void* p = ::operator new(size, std::nothrow);
    if (!p)
        throwOutOfMemory();
    return p;
}

void DefaultAllocator::free(void* p)
{
    ::operator delete(p);
}

} // namespace ZELM::Common::Memory
