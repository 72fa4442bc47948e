#include "common/sharedptr.h"

#include <new>

#include "common/debug/assert.h"
#include "common/library.h"

namespace ZELM::Common::SharedPtrDetail {

struct CounterBlock
{
    std::uint32_t count;
    // Where the block came from; empty for a block on the default heap.
    SharedPtr<Memory::Allocator> allocator;
};

CounterBlock* createCounterBlock()
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    if (!temp) {
        // Before initialisation no host callback is in force: the default heap serves.
        CounterBlock* block = new (std::nothrow) CounterBlock{1, SharedPtr<Memory::Allocator>()};
        Z_ASSERT(block, "Cannot allocate the counter block of a shared pointer");
        return block;
    }
    void* memory = temp->alloc(sizeof(CounterBlock));
    Z_ASSERT(memory, "Cannot allocate the counter block of a shared pointer");
    if (!memory)
        return nullptr;
    return ::new (memory) CounterBlock{1, temp};
}

void destroyCounterBlock(CounterBlock* block)
{
    if (!block->allocator) {
        delete block;
        return;
    }
    // Free through the allocator, then let go of it.
    SharedPtr<Memory::Allocator> allocator = std::move(block->allocator);
    block->~CounterBlock();
    allocator->free(block);
}

std::uint32_t& counterOf(CounterBlock* block)
{
    return block->count;
}

void reportResetToHeldPointer(const char* file, unsigned int line)
{
    Debug::AssertDetail::report("ptr != this->mPtr || this->mPtr == NULL", file, line,
                                "No shared pointer should pointer to ptr yet");
}

} // namespace ZELM::Common::SharedPtrDetail
