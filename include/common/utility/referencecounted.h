// Bases that carry the reference count for the member count policies of SharedPtr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/export.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common {

// The count type of the counted bases: an unsigned 32-bit number of holders.
using ReferenceCounter = std::uint32_t;

namespace SharedPtrDetail {
// The member count policies' way to the count of a counted base.
struct CountAccess;
} // namespace SharedPtrDetail

// Unlocked count inside the object; for host callbacks.
class ZELM_COMMON_API ReferenceCounted
{
public:
    // Where the count sits in the interface's 32-bit layout (behind a 4-byte virtual table
    // pointer); the member count policy names it. On a 64-bit build the field lies at byte 8.
    static constexpr std::size_t COUNT_POSITION = 4;
    using CounterType = ReferenceCounter;

    ReferenceCounted() = default;
    // A copy is a new object: it starts without references.
    ReferenceCounted(const ReferenceCounted&) {}
    ReferenceCounted& operator=(const ReferenceCounted&) { return *this; }
    virtual ~ReferenceCounted();

    ReferenceCounter getReferenceCount() const { return mRefCount; }

private:
    friend struct SharedPtrDetail::CountAccess;
    ReferenceCounter mRefCount = 0;
};

// Count and a SpinLock inside the object; for allocators, whose references move between threads.
// The count changes by single atomic read-modify-writes, which is what the lock was there for;
// the lock stays part of the base.
class ZELM_COMMON_API LockedReferenceCounted
{
public:
    // The positions of the count and of the lock in the interface's 32-bit layout; on a 64-bit
    // build the fields lie at bytes 8 and 16.
    static constexpr std::size_t COUNT_POSITION = 4;
    static constexpr std::size_t LOCK_POSITION = 8;
    using CounterType = ReferenceCounter;
    using LockType = Threading::SpinLock;

    LockedReferenceCounted() = default;
    LockedReferenceCounted(const LockedReferenceCounted&) {}
    LockedReferenceCounted& operator=(const LockedReferenceCounted&) { return *this; }
    virtual ~LockedReferenceCounted();

    ReferenceCounter getReferenceCount() const { return mRefCount.load(std::memory_order_acquire); }

private:
    friend struct SharedPtrDetail::CountAccess;
    std::atomic<ReferenceCounter> mRefCount{0};
    Threading::SpinLock mRefLock{4000};
};

static_assert(sizeof(std::atomic<ReferenceCounter>) == sizeof(ReferenceCounter) &&
                  std::atomic<ReferenceCounter>::is_always_lock_free,
              "the locked count keeps the width of a plain count");

} // namespace ZELM::Common
