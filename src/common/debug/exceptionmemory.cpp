#include "common/debug/exceptionmemory.h"

#include <cstdint>

#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Exceptions::Detail {

namespace {

// Room for several out-of-memory exceptions with deep call stacks at once. Static storage:
// it costs nothing until the heap runs out.
constexpr std::uint32_t RESERVE_SIZE = 256 * 1024;
constexpr std::uint32_t RESERVE_ALIGNMENT = 16;
alignas(RESERVE_ALIGNMENT) unsigned char gReserveArea[RESERVE_SIZE];

// A first-fit heap over the reserve with boundary tags, so that freed blocks are used again at
// once: a block somebody holds for long (a copy of an exception's message keeps the allocator of
// its source) must not keep the rest of the reserve from coming back.
class ReserveAllocator : public Memory::Allocator
{
public:
    ReserveAllocator() : Allocator("Reserve")
    {
        Tag* first = tagAt(0);
        first->size = RESERVE_SIZE;
        first->previousSize = 0;
        first->used = 0;
    }

    bool isThreadSafe() const override { return true; }

    void* alloc(std::uint32_t size) override
    {
        if (size > RESERVE_SIZE - HEADER)
            return nullptr;
        const std::uint32_t needed = roundUp(size) + HEADER;
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        for (std::uint32_t offset = 0; offset < RESERVE_SIZE; offset += tagAt(offset)->size) {
            Tag* tag = tagAt(offset);
            if (tag->used || tag->size < needed)
                continue;
            // Split off the rest when it can hold a block of its own.
            if (tag->size - needed >= HEADER + RESERVE_ALIGNMENT) {
                Tag* rest = tagAt(offset + needed);
                rest->size = tag->size - needed;
                rest->previousSize = needed;
                rest->used = 0;
                if (offset + tag->size < RESERVE_SIZE)
                    tagAt(offset + tag->size)->previousSize = rest->size;
                tag->size = needed;
            }
            tag->used = 1;
            return gReserveArea + offset + HEADER;
        }
        return nullptr;
    }

    void free(void* p) override
    {
        if (!p)
            return;
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        std::uint32_t offset = static_cast<std::uint32_t>(static_cast<unsigned char*>(p) - gReserveArea) - HEADER;
        Tag* tag = tagAt(offset);
        tag->used = 0;
        const std::uint32_t nextOffset = offset + tag->size;
        if (nextOffset < RESERVE_SIZE && !tagAt(nextOffset)->used)
            tag->size += tagAt(nextOffset)->size;
        if (offset > 0 && !tagAt(offset - tag->previousSize)->used) {
            offset -= tag->previousSize;
            tagAt(offset)->size += tag->size;
            tag = tagAt(offset);
        }
        if (offset + tag->size < RESERVE_SIZE)
            tagAt(offset + tag->size)->previousSize = tag->size;
    }

private:
    struct Tag
    {
        std::uint32_t size; // of the whole block, its tag included
        std::uint32_t previousSize;
        std::uint32_t used;
    };
    static constexpr std::uint32_t HEADER = RESERVE_ALIGNMENT;
    static_assert(sizeof(Tag) <= HEADER);

    static std::uint32_t roundUp(std::uint32_t size)
    {
        return (size + RESERVE_ALIGNMENT - 1) / RESERVE_ALIGNMENT * RESERVE_ALIGNMENT;
    }
    static Tag* tagAt(std::uint32_t offset) { return reinterpret_cast<Tag*>(gReserveArea + offset); }

    Threading::SpinLock mLock{4000};
};

// Made at load time, while the heap still gives memory.
const SharedPtr<Memory::Allocator> gReserve(new ReserveAllocator);

thread_local int tReserveDepth = 0;

const SharedPtr<Memory::Allocator>& heapFallback()
{
    static const SharedPtr<Memory::Allocator> heap(new Memory::DefaultAllocator("Default"));
    return heap;
}

} // namespace

const SharedPtr<Memory::Allocator>& exceptionMemory()
{
    if (tReserveDepth > 0)
        return gReserve;
    const SharedPtr<Memory::Allocator>& allocator = Library::getExceptionAlloc();
    return allocator ? allocator : heapFallback();
}

const SharedPtr<Memory::Allocator>& callStackMemory()
{
    if (tReserveDepth > 0)
        return gReserve;
    const SharedPtr<Memory::Allocator>& allocator = Library::getDebugAlloc();
    return allocator ? allocator : heapFallback();
}

bool exceptionMemoryIsFallback()
{
    return tReserveDepth == 0 && !Library::getExceptionAlloc();
}

const SharedPtr<Memory::Allocator>& reserveMemory()
{
    return gReserve;
}

ReserveScope::ReserveScope()
{
    ++tReserveDepth;
}

ReserveScope::~ReserveScope()
{
    --tReserveDepth;
}

bool ReserveScope::isOpen()
{
    return tReserveDepth > 0;
}

} // namespace ZELM::Common::Exceptions::Detail
