// Bases that carry the reference count for the member count policies of SharedPtr.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common {

struct MemberReferenceCount;
struct LockedMemberReferenceCount;

// Unlocked count inside the object; for host callbacks.
class ZELM_COMMON_API ReferenceCounted
{
public:
    ReferenceCounted() = default;
    // A copy is a new object: it starts without references.
    ReferenceCounted(const ReferenceCounted&) {}
    ReferenceCounted& operator=(const ReferenceCounted&) { return *this; }
    virtual ~ReferenceCounted();

    std::uint32_t getReferenceCount() const { return mRefCount; }

private:
    friend struct MemberReferenceCount;
    std::uint32_t mRefCount = 0;
};

// Count and a SpinLock inside the object; for allocators, whose references move between threads.
class ZELM_COMMON_API LockedReferenceCounted
{
public:
    LockedReferenceCounted() = default;
    LockedReferenceCounted(const LockedReferenceCounted&) {}
    LockedReferenceCounted& operator=(const LockedReferenceCounted&) { return *this; }
    virtual ~LockedReferenceCounted();

    std::uint32_t getReferenceCount() const { return mRefCount; }

private:
    friend struct LockedMemberReferenceCount;
    std::uint32_t mRefCount = 0;
    Threading::SpinLock mRefLock{4000};
};

} // namespace ZELM::Common
