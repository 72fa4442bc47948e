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

// Hands out the reserve from the front and starts over once every block is back: the
// out-of-memory exceptions it holds are short-lived and few.
class ReserveAllocator : public Memory::Allocator
{
public:
    ReserveAllocator() : Allocator("Reserve") {}

    bool isThreadSafe() const override { return true; }

    void* alloc(std::uint32_t size) override
    {
        const std::uint32_t rounded = (size + RESERVE_ALIGNMENT - 1) / RESERVE_ALIGNMENT * RESERVE_ALIGNMENT;
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        if (rounded < size || rounded > RESERVE_SIZE - mUsed)
            return nullptr;
        void* block = gReserveArea + mUsed;
        mUsed += rounded;
        ++mLive;
        return block;
    }

    void free(void* p) override
    {
        if (!p)
            return;
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        if (--mLive == 0)
            mUsed = 0;
    }

private:
    Threading::SpinLock mLock{4000};
    std::uint32_t mUsed = 0;
    std::uint32_t mLive = 0;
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
