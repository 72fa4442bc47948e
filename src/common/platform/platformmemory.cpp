#include "common/platform/platformmemory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/debug/exception.h"
#include "common/interface.h"
#include "common/memory/allocator.h"

namespace ZELM::Common::Platform {

namespace {

// The allocator a block came from, in front of the block; empty for the default heap.
struct BlockHeader
{
    SharedPtr<Memory::Allocator> allocator;
};

constexpr std::size_t HEADER_SIZE =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

} // namespace

void* allocPlatformBlock(std::size_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max() - HEADER_SIZE)
        return nullptr;
    const SharedPtr<Memory::Allocator> allocator = Interface::getGlobalAllocator();
    void* memory = nullptr;
    if (allocator) {
        try {
            memory = allocator->alloc(static_cast<std::uint32_t>(HEADER_SIZE + size));
        } catch (Exceptions::Exception* e) {
            // Callers answer a failed creation with null, not with an exception.
            delete e;
        }
    } else {
        memory = std::malloc(HEADER_SIZE + size);
    }
    if (!memory) {
        // Told apart from the system's refusals by whoever is handed the null.
        Memory::noteOutOfMemory();
        return nullptr;
    }
    new (memory) BlockHeader{allocator};
    return static_cast<char*>(memory) + HEADER_SIZE;
}

void freePlatformBlock(void* block)
{
    if (!block)
        return;
    void* memory = static_cast<char*>(block) - HEADER_SIZE;
    auto* header = static_cast<BlockHeader*>(memory);
    // The reference keeps the allocator alive until the block is back.
    SharedPtr<Memory::Allocator> allocator = std::move(header->allocator);
    header->~BlockHeader();
    if (allocator)
        allocator->free(memory);
    else
        std::free(memory);
}

} // namespace ZELM::Common::Platform
