// The library's light recursive lock: spins for a while, then blocks. It guards the
// thread-safe allocators and the log manager, and sits in every LockedReferenceCounted base.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/export.h"
#include "common/platform/thread.h"

namespace ZELM::Common::Threading {

class ZELM_COMMON_API SpinLock
{
public:
    // A thread that finds the lock taken tries spinCount times before it blocks.
    explicit constexpr SpinLock(unsigned int spinCount = 4000) : mSpinCount(spinCount) {}
    ~SpinLock() = default;

    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Recursive: the owner may lock again; each lock needs its unlock.
    void lock()
    {
        const std::uintptr_t self = Platform::currentThreadToken();
        if (mOwner.load(std::memory_order_relaxed) == self) {
            ++mDepth;
            return;
        }
        std::uint32_t expected = 0;
        if (!mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            lockContended();
        mOwner.store(self, std::memory_order_relaxed);
        mDepth = 1;
    }

    // True when the lock was taken, also when the caller already held it.
    bool tryLock()
    {
        const std::uintptr_t self = Platform::currentThreadToken();
        if (mOwner.load(std::memory_order_relaxed) == self) {
            ++mDepth;
            return true;
        }
        std::uint32_t expected = 0;
        if (!mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        mOwner.store(self, std::memory_order_relaxed);
        mDepth = 1;
        return true;
    }

    void unlock()
    {
        if (--mDepth != 0)
            return;
        mOwner.store(0, std::memory_order_relaxed);
        // Nothing of the lock is touched after the release but the address handed to the kernel:
        // the last reference count under this lock may destroy the object that holds it.
        if (mState.exchange(0, std::memory_order_release) == 2)
            wakeSleeper(&mState);
    }

    unsigned int getSpinCount() const { return mSpinCount; }

private:
    void lockContended();
    static void wakeSleeper(std::atomic<std::uint32_t>* state);

    // 0 free, 1 held, 2 held and a thread may sleep on it.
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
