#include "common/memory/placement.h"

namespace ZELM::Common::Memory::Placement {

namespace {
struct Announcement
{
    const char* memory = nullptr;
    std::size_t size = 0;
    const SharedPtr<Allocator>* allocator = nullptr;
};

// Construction follows its operator new on the same thread, but the constructor's arguments
// are evaluated in between and may place objects of their own: the announcements nest.
constexpr int MAX_PENDING = 16;
thread_local Announcement tPending[MAX_PENDING];
thread_local int tPendingCount = 0;

void forget(int index)
{
    for (int i = index + 1; i < tPendingCount; ++i)
        tPending[i - 1] = tPending[i];
    tPending[--tPendingCount] = {};
}
} // namespace

void announce(void* memory, std::size_t size, const SharedPtr<Allocator>* allocator)
{
    // Deeper nesting than this is not written by hand; the oldest announcement gives way.
    if (tPendingCount == MAX_PENDING)
        forget(0);
    tPending[tPendingCount++] = {static_cast<const char*>(memory), size, allocator};
}

const SharedPtr<Allocator>* claim(const void* subobject)
{
    const char* address = static_cast<const char*>(subobject);
    for (int i = tPendingCount - 1; i >= 0; --i) {
        const Announcement& pending = tPending[i];
        if (address >= pending.memory && address < pending.memory + pending.size) {
            const SharedPtr<Allocator>* allocator = pending.allocator;
            forget(i);
            return allocator;
        }
    }
    return nullptr;
}

void withdraw(void* memory)
{
    for (int i = tPendingCount - 1; i >= 0; --i)
        if (tPending[i].memory == memory) {
            forget(i);
            return;
        }
}

} // namespace ZELM::Common::Memory::Placement
