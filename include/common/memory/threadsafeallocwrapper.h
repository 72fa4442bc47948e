// Makes an allocator class thread-safe by holding a SpinLock around each operation.
#pragma once

#include <utility>

#include "common/memory/allocator.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Memory {

// Derives from A instead of holding one, so calls through an Allocator pointer reach the locked
// overrides; other members of A run without mLock.
template <typename A, unsigned int SpinCount> class ThreadSafeAllocWrapper : public A
{
public:
    template <typename... Args> explicit ThreadSafeAllocWrapper(Args&&... args) : A(std::forward<Args>(args)...) {}

    bool isThreadSafe() const override { return true; }
    std::uint64_t releaseUnusedMemory() override
    {
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        return A::releaseUnusedMemory();
    }
    void* alloc(std::uint32_t size) override
    {
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        // The qualified name bypasses virtual dispatch, which would re-enter this override with
        // mLock already held.
        return A::alloc(size);
    }
    void free(void* p) override
    {
        Threading::ScopedLock<Threading::SpinLock> hold(mLock);
        A::free(p);
    }

private:
    // Destroyed before A's destructor runs, so that destructor works without the lock.
    Threading::SpinLock mLock{SpinCount};
};

} // namespace ZELM::Common::Memory
