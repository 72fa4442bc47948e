// Internal helpers of the serialisation storage: its allocator and scratch buffers on it.
#pragma once

#include <cstdint>

#include "common/memory/allocator.h"
#include "common/memory/ownallocator.h"

namespace ZELM::Common::Serialize::SerializeDetail {

// size bytes for one operation, given back on every way out. Short requests, the common case
// of names and strings, are served from the object itself; longer ones from the allocator.
class ScopedBuffer
{
public:
    static constexpr std::uint32_t INLINE_SIZE = 256;

    ScopedBuffer(const SharedPtr<Memory::Allocator>& allocator, std::uint32_t size)
        : mAllocator(allocator), mMemory(size <= INLINE_SIZE ? mInline : allocator->alloc(size))
    {
        if (!mMemory)
            Memory::throwOutOfMemory();
    }
    ~ScopedBuffer()
    {
        if (mMemory != mInline)
            mAllocator->free(mMemory);
    }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;

    unsigned char* bytes() const { return static_cast<unsigned char*>(mMemory); }
    char* chars() const { return static_cast<char*>(mMemory); }

private:
    const SharedPtr<Memory::Allocator>& mAllocator;
    alignas(8) unsigned char mInline[INLINE_SIZE];
    void* mMemory;
};

} // namespace ZELM::Common::Serialize::SerializeDetail
