#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include "common/interface.h"
#include "common/threading/mutex.h"
#include "common/threading/semaphore.h"
#include "common/threading/thread.h"
#include "support/assertrecorder.h"
#include "support/failuresweep.h"
#include "support/libraryfixture.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;

namespace {

// Runs body on a new thread and returns its result once that thread has ended.
template <typename Body> auto onOtherThread(Body body)
{
    return std::async(std::launch::async, body).get();
}

bool otherThreadGets(Threading::Mutex& mutex)
{
    return onOtherThread([&] {
        const bool taken = mutex.tryLock();
        if (taken)
            mutex.unlock();
        return taken;
    });
}

void expectMutexReport(const std::string& text)
{
    ZelmTest::AssertRecorder::instance().expect(text, "common/threading/mutex");
}

TEST(Mutex, RecursiveLocksNeedAsManyUnlocks)
{
    Threading::Mutex mutex;
    mutex.lock();
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    for (int held = 3; held > 0; --held) {
        SCOPED_TRACE(held);
        EXPECT_FALSE(otherThreadGets(mutex));
        mutex.unlock();
    }
    EXPECT_TRUE(otherThreadGets(mutex));
}

TEST(Mutex, LockWaitsForTheOwner)
{
    Threading::Mutex mutex;
    std::atomic<bool> released{false};
    mutex.lock();
    std::promise<void> waiting;
    std::thread other([&] {
        waiting.set_value();
        mutex.lock();
        EXPECT_TRUE(released.load());
        mutex.unlock();
    });
    waiting.get_future().wait();
    released = true;
    mutex.unlock();
    other.join();
    EXPECT_TRUE(otherThreadGets(mutex));
}

TEST(Mutex, UnlockByANonOwnerIsReportedAndChangesNothing)
{
    Threading::Mutex mutex;
    expectMutexReport("res\nError Message: Mutex is not owned, so it cannot be unlocked");
    mutex.unlock();

    mutex.lock();
    expectMutexReport("res\nError Message: Mutex is not owned, so it cannot be unlocked");
    onOtherThread([&] { mutex.unlock(); });
    EXPECT_FALSE(otherThreadGets(mutex));
    mutex.unlock();
    EXPECT_TRUE(otherThreadGets(mutex));
}

int lockTwiceAndExit(void* mutex)
{
    static_cast<Threading::Mutex*>(mutex)->lock();
    static_cast<Threading::Mutex*>(mutex)->lock();
    Threading::Thread::exit(3);
    return 0;
}

// The library thread's name needs the library's string allocator.
class MutexOwner : public ZelmTest::LibraryTest
{
};

TEST_F(MutexOwner, EndedWhileHoldingIt)
{
    // Locked twice: the dead owner's count does not pass to the next owner. The owner either
    // returns from a thread the library did not start, or leaves a library thread by exit.
    const bool byExit[] = {false, true};
    for (bool exits : byExit) {
        SCOPED_TRACE(exits);
        Threading::Mutex mutex;
        if (exits) {
            Threading::Thread owner(&lockTwiceAndExit, &mutex, BasicString<char>("Owner"));
            EXPECT_EQ(owner.join(), 3);
        } else {
            onOtherThread([&] {
                mutex.lock();
                mutex.lock();
            });
        }
        expectMutexReport(ZelmTest::reportText(
            "Previously owning thread of the mutex has been destroyed before he could unlock the mutex"));
        mutex.lock();
        EXPECT_FALSE(otherThreadGets(mutex));
        mutex.unlock();
        EXPECT_TRUE(otherThreadGets(mutex));
    }
}

TEST(Mutex, WaiterTakesOverFromAnOwnerThatEnds)
{
    Threading::Mutex mutex;
    std::latch held(1);
    std::latch waiterStarted(1);
    std::thread owner([&] {
        mutex.lock();
        held.count_down();
        waiterStarted.wait();
        // Ends holding the mutex while the other thread waits for it, or is about to.
    });
    held.wait();
    expectMutexReport(ZelmTest::reportText(
        "Previously owning thread of the mutex has been destroyed before he could unlock the mutex"));
    std::thread waiter([&] {
        waiterStarted.count_down();
        mutex.lock();
        mutex.unlock();
    });
    owner.join();
    waiter.join();
    EXPECT_TRUE(otherThreadGets(mutex));
}

TEST(Mutex, ALaterThreadIsNotTakenForTheOwnerThatEnded)
{
    // Threads that follow one another may reuse what the system kept of the one before; none of
    // them may pass for the ended owner, as holder or as the one to unlock.
    Threading::Mutex mutex;
    onOtherThread([&] { mutex.lock(); });
    for (int later = 0; later < 3; ++later) {
        SCOPED_TRACE(later);
        expectMutexReport("res\nError Message: Mutex is not owned, so it cannot be unlocked");
        onOtherThread([&] { mutex.unlock(); });
    }
    expectMutexReport(ZelmTest::reportText(
        "Previously owning thread of the mutex has been destroyed before he could unlock the mutex"));
    onOtherThread([&] {
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_TRUE(otherThreadGets(mutex));
}

TEST(Mutex, ContendedThreadsEachGetItInTurn)
{
    // Critical sections long enough that the others go to sleep on the mutex: a sleeper that no
    // unlock wakes hangs the test, and no two threads may be inside at once.
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 2000;
    Threading::Mutex mutex;
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                mutex.lock();
                if (round % 2 == t % 2)
                    mutex.lock();
                overlapped |= ++inside != 1;
                for (int work = 0; work < 200; ++work)
                    ++counter;
                --inside;
                if (round % 2 == t % 2)
                    mutex.unlock();
                mutex.unlock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long(THREADS) * ROUNDS * 200);
    EXPECT_TRUE(otherThreadGets(mutex));
}

TEST(Mutex, TryLockOnAnAbandonedMutexLeavesItFree)
{
    Threading::Mutex mutex;
    onOtherThread([&] { mutex.lock(); });
    expectMutexReport(ZelmTest::reportText("Lock on mutex failed"));
    EXPECT_FALSE(mutex.tryLock());
    // Told false, the caller does not own it: its unlock is refused, others get it.
    expectMutexReport("res\nError Message: Mutex is not owned, so it cannot be unlocked");
    mutex.unlock();
    EXPECT_TRUE(otherThreadGets(mutex));
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(Mutex, DestroyedWhileItsOwnerHoldsIt)
{
    // The owner may drop a mutex it still holds; the thread then goes on using other locks
    // and ends normally, which must not touch the freed mutex.
    onOtherThread([] {
        auto* held = new Threading::Mutex;
        held->lock();
        held->lock();
        delete held;
        Threading::Mutex next;
        next.lock();
        next.unlock();
        return 0;
    });
    Threading::Mutex after;
    EXPECT_TRUE(otherThreadGets(after));
}

void expectSemaphoreReport(const std::string& text, int times = 1)
{
    ZelmTest::AssertRecorder::instance().expect(text, "common/threading/semaphore", times);
}

// A mutex that cannot be made would leave its owner unguarded: the construction ends in the
// out-of-memory exception after its report, and gives nothing back twice.
TEST(Mutex, OneWithoutMemoryEndsInTheException)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const ZelmTest::MemoryCallbackPtr callback(host);
    Interface::initLibrary(callback);
    host->setFailing(true);
    expectMutexReport(ZelmTest::reportText("Cannot create mutex", "mHandle"));
    EXPECT_EQ(ZelmTest::runCatching([] { Threading::Mutex mutex; }), ZelmTest::RunEnd::OUT_OF_MEMORY);
    host->setFailing(false);
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST(Semaphore, CountsUnits)
{
    Threading::Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.release();
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(Semaphore, WaitBlocksUntilARelease)
{
    Threading::Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.tryWait());
    std::atomic<bool> released{false};
    std::promise<void> waiting;
    std::thread waiter([&] {
        waiting.set_value();
        semaphore.wait();
        EXPECT_TRUE(released.load());
    });
    waiting.get_future().wait();
    released = true;
    semaphore.release();
    waiter.join();
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(Semaphore, MaximumCount)
{
    Threading::Semaphore semaphore(Threading::Semaphore::MAXIMUM_COUNT);
    expectSemaphoreReport("res > 0\nError Message: Cannot release the semaphore");
    semaphore.release();
    EXPECT_TRUE(semaphore.tryWait());
    semaphore.release();
}

TEST(Semaphore, UnusableCountsAreReportedWithoutBlocking)
{
    const int initialCounts[] = {-1, Threading::Semaphore::MAXIMUM_COUNT + 1};
    const int cases = static_cast<int>(std::size(initialCounts));
    expectSemaphoreReport("mHandle\nError Message: Cannot create semaphore", cases);
    expectSemaphoreReport("res != WAIT_FAILED\nError Message: Failed to wait on a semaphore", cases);
    expectSemaphoreReport("res > 0\nError Message: Cannot release the semaphore", cases);
    for (int initial : initialCounts) {
        SCOPED_TRACE(initial);
        Threading::Semaphore semaphore(initial);
        semaphore.wait();
        EXPECT_FALSE(semaphore.tryWait());
        semaphore.release();
    }
}

} // namespace
