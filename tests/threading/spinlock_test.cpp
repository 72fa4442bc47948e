/*
 * Exercises a recursive spin lock: its spin count, the unlocks a nested hold needs, and mutual
 * exclusion among eight threads. Latches order or line up the threads, and the flags and counter
 * they write are read only after the joins.
 */
#include "common/threading/spinlock.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

using ZELM::Common::Threading::ScopedLock;
using ZELM::Common::Threading::SpinLock;

namespace {

TEST(SpinLock, DefaultSpinCount)
{
    EXPECT_EQ(SpinLock().getSpinCount(), 4000u);
    EXPECT_EQ(SpinLock(12).getSpinCount(), 12u);
}

TEST(SpinLock, RecursiveOwnerNeedsOneUnlockPerLock)
{
    SpinLock lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    std::latch firstUnlockDone(1), probed(1), secondUnlockDone(1);
    // Each flag starts opposite to the expected result, so a probe that never stored its answer
    // fails the test.
    bool whileHeldTwice = true, whileHeldOnce = true, afterRelease = false;
    std::thread other([&] {
        whileHeldTwice = lock.tryLock();
        firstUnlockDone.wait();
        whileHeldOnce = lock.tryLock();
        probed.count_down();
        secondUnlockDone.wait();
        afterRelease = lock.tryLock();
        if (afterRelease)
            lock.unlock();
    });
    lock.unlock();
    firstUnlockDone.count_down();
    // Without this wait the last unlock could come before the second probe, whose tryLock would
    // then rightly succeed.
    probed.wait();
    lock.unlock();
    secondUnlockDone.count_down();
    other.join();
    EXPECT_FALSE(whileHeldTwice);
    EXPECT_FALSE(whileHeldOnce);
    EXPECT_TRUE(afterRelease);
}

TEST(SpinLock, ExcludesUnderContention)
{
    // A small spin count makes the waiters block, so the sleeping path is exercised too.
    for (unsigned int spins : {0u, 4000u}) {
        SCOPED_TRACE(spins);
        SpinLock lock(spins);
        long counter = 0;
        constexpr int threads = 8, rounds = 20000;
        std::latch start(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < rounds; ++i) {
                    ScopedLock<SpinLock> hold(lock);
                    // Nested on the same thread, so every round also depends on recursion while
                    // others contend.
                    ScopedLock<SpinLock> again(lock);
                    ++counter;
                }
            });
        for (std::thread& worker : workers)
            worker.join();
        // The increments are plain, so overlapping holders could lose some: 8 threads times 20000
        // rounds must give 160000.
        EXPECT_EQ(counter, long(threads) * rounds);
    }
}

} // namespace
