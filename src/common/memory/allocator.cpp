/*
 * Lets an allocator object live in memory taken from another allocator and go back there when
 * deleted. The owner-taking forms of new announce the block to Placement, and the constructor
 * claims it and copies the owner into mOwner. The destroying delete then returns the memory to
 * mOwner, or to the global heap when that is empty.
 */
#include "common/memory/allocator.h"

#include <cstring>

#include "common/memory/placement.h"

namespace ZELM::Common::Memory {

Allocator::Allocator(const char* name)
{
    if (const SharedPtr<Allocator>* owner = Placement::claim(this))
        mOwner = *owner;
    std::size_t length = name ? std::strlen(name) : 0;
    if (length > 14)
        length = 14;
    std::memcpy(mName, name ? name : "", length);
    std::memset(mName + length, 0, sizeof mName - length);
}

Allocator::~Allocator() = default;

bool Allocator::isValid() const
{
    return true;
}

bool Allocator::isThreadSafe() const
{
    return false;
}

std::uint64_t Allocator::releaseUnusedMemory()
{
    return 0;
}

void* Allocator::operator new(std::size_t size)
{
    return ::operator new(size);
}

void* Allocator::operator new(std::size_t size, const SharedPtr<Allocator>& owner)
{
    // A size beyond 32 bits counts as a failed allocation instead of being truncated.
    void* memory = size <= Z_MAX_UINT32 ? owner->alloc(static_cast<std::uint32_t>(size)) : nullptr;
    if (!memory)
        throwOutOfMemory();
    Placement::announce(memory, size, &owner);
    return memory;
}

void* Allocator::operator new(std::size_t size, void* memory, const SharedPtr<Allocator>& owner) noexcept
{
    Placement::announce(memory, size, &owner);
    return memory;
}

void Allocator::operator delete(Allocator* object, std::destroying_delete_t)
{
    // Keep the owner alive until the memory is back with it.
    SharedPtr<Allocator> owner = object->mOwner;
    // The cast finds the start of the complete object through its vtable, so it must run before
    // the destructor.
    void* memory = dynamic_cast<void*>(object);
    object->~Allocator();
    if (owner)
        owner->free(memory);
    else
        ::operator delete(memory);
}

void Allocator::operator delete(void* memory)
{
    ::operator delete(memory);
}

void Allocator::operator delete(void* memory, const SharedPtr<Allocator>& owner)
{
    Placement::withdraw(memory);
    owner->free(memory);
}

void Allocator::operator delete(void* memory, void*, const SharedPtr<Allocator>&) noexcept
{
    // Reached when the constructor throws; the block stays with the caller that supplied it.
    Placement::withdraw(memory);
}

} // namespace ZELM::Common::Memory
