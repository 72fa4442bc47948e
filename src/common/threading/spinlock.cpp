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
    mSleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        std::uint32_t expected = 0;
        if (mState.compare_exchange_strong(expected, 1, std::memory_order_seq_cst, std::memory_order_seq_cst))
            break;
        Platform::waitOnAddress(&mState, 1);
    }
    mSleepers.fetch_sub(1, std::memory_order_relaxed);
}

void SpinLock::wakeSleeper()
{
    Platform::wakeOneOnAddress(&mState);
}

} // namespace ZELM::Common::Threading
