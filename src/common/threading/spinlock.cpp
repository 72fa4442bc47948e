#include "common/threading/spinlock.h"

#include "common/platform/thread.h"

namespace ZELM::Common::Threading {

SpinLock::SpinLock(unsigned int spinCount) : mSpinCount(spinCount) {}

SpinLock::~SpinLock() = default;

bool SpinLock::acquireFree()
{
    std::uint32_t expected = 0;
    return mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLock::lock()
{
    const std::uintptr_t self = Platform::currentThreadToken();
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return;
    }
    if (!acquireFree()) {
        for (unsigned int i = 0; i < mSpinCount; ++i) {
            Platform::spinPause();
            if (mState.load(std::memory_order_relaxed) == 0 && acquireFree())
                goto owned;
        }
        // Mark the lock contended before sleeping so the holder's unlock wakes us.
        while (mState.exchange(2, std::memory_order_acquire) != 0)
            Platform::waitOnAddress(&mState, 2);
    }
owned:
    mOwner.store(self, std::memory_order_relaxed);
    mDepth = 1;
}

bool SpinLock::tryLock()
{
    const std::uintptr_t self = Platform::currentThreadToken();
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return true;
    }
    if (!acquireFree())
        return false;
    mOwner.store(self, std::memory_order_relaxed);
    mDepth = 1;
    return true;
}

void SpinLock::unlock()
{
    if (--mDepth != 0)
        return;
    mOwner.store(0, std::memory_order_relaxed);
    if (mState.exchange(0, std::memory_order_release) == 2)
        Platform::wakeOneOnAddress(&mState);
}

} // namespace ZELM::Common::Threading
