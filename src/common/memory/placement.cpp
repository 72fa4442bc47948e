#include "common/memory/placement.h"

namespace ZELM::Common::Memory::Placement {

namespace {
struct Announcement
{
    const char* memory = nullptr;
    std::size_t size = 0;
    const SharedPtr<Allocator>* allocator = nullptr;
};
// Construction follows its operator new on the same thread, with nothing placed in between.
thread_local Announcement tPending;
} // namespace

void announce(void* memory, std::size_t size, const SharedPtr<Allocator>* allocator)
{
    tPending = {static_cast<const char*>(memory), size, allocator};
}

const SharedPtr<Allocator>* claim(const void* subobject)
{
    const char* address = static_cast<const char*>(subobject);
    if (!tPending.memory || address < tPending.memory || address >= tPending.memory + tPending.size)
        return nullptr;
    const SharedPtr<Allocator>* allocator = tPending.allocator;
    tPending = {};
    return allocator;
}

void withdraw(void* memory)
{
    if (tPending.memory == memory)
        tPending = {};
}

} // namespace ZELM::Common::Memory::Placement
