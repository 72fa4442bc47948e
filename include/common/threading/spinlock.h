// The library's light recursive lock: spins for a while, then blocks. It guards
// locked reference counts, the thread-safe allocators and the log manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/export.h"

namespace ZELM::Common::Threading {

class ZELM_COMMON_API SpinLock
{
public:
    // A thread that finds the lock taken tries spinCount times before it blocks.
    explicit SpinLock(unsigned int spinCount = 4000);
    ~SpinLock();

    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Recursive: the owner may lock again; each lock needs its unlock.
    void lock();
    // True when the lock was taken, also when the caller already held it.
    bool tryLock();
    void unlock();

    unsigned int getSpinCount() const { return mSpinCount; }

private:
    bool acquireFree();

    // 0 free, 1 held, 2 held with possible waiters.
    std::atomic<std::uint32_t> mState{0};
    std::atomic<std::uintptr_t> mOwner{0};
    std::uint32_t mDepth = 0;
    unsigned int mSpinCount;
};

// Scoped holder of a SpinLock (or of any lock with lock/unlock).
template <typename Lock> class ScopedLock
{
public:
    explicit ScopedLock(Lock& lock) : mLock(lock) { mLock.lock(); }
    ~ScopedLock() { mLock.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock& mLock;
};

} // namespace ZELM::Common::Threading
