// The allocator an object works on: the one its operator new placed it on, or a fallback for an
// object made outside it (on the stack, as a member), which has none of its own.
#pragma once

#include "common/interface.h"
#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

// own when set, otherwise fallback. The result refers to one of the two: fallback must outlive
// its use (the library's allocators, as Library::getStringAlloc() gives them, do).
inline const SharedPtr<Allocator>& ownOr(const SharedPtr<Allocator>& own, const SharedPtr<Allocator>& fallback)
{
    return own ? own : fallback;
}

// own when set, otherwise the global allocator.
inline const SharedPtr<Allocator>& ownOrGlobal(const SharedPtr<Allocator>& own)
{
    return ownOr(own, Interface::getGlobalAllocator());
}

} // namespace ZELM::Common::Memory
