#include "common/threading/spinlock.h"

namespace ZELM::Common::Threading {

void SpinLock::lockContended()
{
    for (unsigned int i = 0; i < mSpinCount; ++i) {
        Platform::spinPause();
        std::uint32_t expected = 0;
        if (mState.load(std::memory_order_relaxed) == 0 &&
            mState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Mark the lock contended before sleeping, so the holder's unlock wakes a sleeper.
    while (mState.exchange(2, std::memory_order_acquire) != 0)
        Platform::waitOnAddress(&mState, 2);
}

void SpinLock::wakeSleeper(std::atomic<std::uint32_t>* state)
{
    Platform::wakeOneOnAddress(state);
}

} // namespace ZELM::Common::Threading
