/*
 * Puts one spin lock around alloc, free and releaseUnusedMemory of a wrapped allocator, so threads
 * can share it as long as they all go through the same wrapper.
 */
#include "common/memory/threadsafeallocator.h"

namespace ZELM::Common::Memory {

ThreadSafeAllocator::ThreadSafeAllocator(const SharedPtr<Allocator>& wrapped)
    : Allocator("ThreadSafe"), mWrapped(wrapped)
{
}

ThreadSafeAllocator::~ThreadSafeAllocator() = default;

bool ThreadSafeAllocator::isValid() const
{
    // A wrapper around null answers false here instead of dereferencing it.
    return mWrapped && mWrapped->isValid();
}

bool ThreadSafeAllocator::isThreadSafe() const
{
    return true;
}

std::uint64_t ThreadSafeAllocator::releaseUnusedMemory()
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return mWrapped->releaseUnusedMemory();
}

void* ThreadSafeAllocator::alloc(std::uint32_t size)
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return mWrapped->alloc(size);
}

void ThreadSafeAllocator::free(void* p)
{
    // Null returns before the lock, so freeing nothing never waits.
    if (!p)
        return;
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    mWrapped->free(p);
}

} // namespace ZELM::Common::Memory
