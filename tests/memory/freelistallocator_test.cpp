#include "common/memory/freelistallocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform/thread.h"
#include "support/assertrecorder.h"
#include "support/trackingallocator.h"

using ZELM::Common::SharedPtr;
using ZELM::Common::Memory::Allocator;
using ZELM::Common::Memory::FreeListAllocator;
using ZelmTest::TrackingAllocator;

namespace {

class FreeListTest : public testing::Test
{
protected:
    FreeListTest() : mParentObject(new TrackingAllocator), mParent(mParentObject), mList(new FreeListAllocator(mParent))
    {
    }

    TrackingAllocator* mParentObject;
    SharedPtr<Allocator> mParent;
    SharedPtr<Allocator> mList;
};

std::uintptr_t address(void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(FreeListLayout, SizeClassesFollowTheQuarterRule)
{
    struct Case
    {
        std::uint32_t size;
        std::uint32_t bin;
    };
    for (Case c : {Case{0, 1}, Case{3, 1}, Case{4, 2}, Case{7, 2}, Case{8, 3}, Case{248, 63}, Case{251, 63}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(FreeListAllocator::binOf(c.size), c.bin);
        EXPECT_GE(FreeListAllocator::payloadSize(c.bin), c.size);
    }
    EXPECT_EQ(FreeListAllocator::binOf(252), 64u);
    // The 64-bit layout: 16-byte strides for the smallest class, chunks of about 16 KiB.
    EXPECT_EQ(FreeListAllocator::strideOf(1), 16u);
    EXPECT_EQ(FreeListAllocator::blockCount(1), 1024u);
    EXPECT_EQ(FreeListAllocator::chunkSize(1), 16440u);
    EXPECT_EQ(FreeListAllocator::strideOf(63), 272u);
    EXPECT_EQ(FreeListAllocator::blockCount(63), 60u);
    EXPECT_EQ(FreeListAllocator::chunkSize(63), 16376u);
    for (std::uint32_t bin = 1; bin < FreeListAllocator::BIN_COUNT; ++bin)
        EXPECT_LE(FreeListAllocator::chunkSize(bin), 16384u + 56u) << bin;
}

TEST_F(FreeListTest, NameAndThreadSafety)
{
    EXPECT_STREQ(mList->getName(), "FreeList");
    EXPECT_FALSE(mList->isThreadSafe());
    EXPECT_TRUE(mList->isValid());
}

TEST_F(FreeListTest, OneChunkServesAWholeBin)
{
    std::vector<void*> blocks;
    for (std::uint32_t i = 0; i < FreeListAllocator::blockCount(1); ++i)
        blocks.push_back(mList->alloc(3));
    EXPECT_EQ(mParentObject->sizes(), std::vector<std::uint32_t>{FreeListAllocator::chunkSize(1)});
    blocks.push_back(mList->alloc(0));
    EXPECT_EQ(mParentObject->sizes().size(), 2u);
    for (void* p : blocks)
        mList->free(p);
}

TEST_F(FreeListTest, FreshBlocksComeInDescendingAddressOrderAndAligned)
{
    for (std::uint32_t size : {0u, 4u, 17u, 100u, 251u}) {
        SCOPED_TRACE(size);
        void* first = mList->alloc(size);
        void* second = mList->alloc(size);
        EXPECT_EQ(address(first) - address(second), FreeListAllocator::strideOf(FreeListAllocator::binOf(size)));
        EXPECT_EQ(address(first) % 16, 0u);
        EXPECT_EQ(address(second) % 16, 0u);
        // The whole payload is usable.
        std::memset(first, 0xab, FreeListAllocator::payloadSize(FreeListAllocator::binOf(size)));
        mList->free(first);
        mList->free(second);
    }
}

TEST_F(FreeListTest, LastFreedIsReusedFirst)
{
    void* a = mList->alloc(40);
    void* b = mList->alloc(40);
    mList->free(a);
    mList->free(b);
    EXPECT_EQ(mList->alloc(40), b);
    EXPECT_EQ(mList->alloc(40), a);
    mList->free(a);
    mList->free(b);
}

TEST_F(FreeListTest, LargeBlocksGoToTheParent)
{
    void* p = mList->alloc(252);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address(p) % 16, 0u);
    EXPECT_EQ(mParentObject->sizes(), std::vector<std::uint32_t>{252u + 16u});
    std::memset(p, 0x11, 252);
    mList->free(p);
    EXPECT_EQ(mParentObject->live(), 0);
}

TEST_F(FreeListTest, FreeOfNullDoesNothing)
{
    mList->free(nullptr);
    EXPECT_EQ(mParentObject->frees(), 0);
}

TEST_F(FreeListTest, ReleaseReturnsOnlyChunksWithoutBlocksInUse)
{
    // Two chunks of bin 1: fill the first one completely, then take one block of a second.
    const std::uint32_t count = FreeListAllocator::blockCount(1);
    std::vector<void*> blocks;
    for (std::uint32_t i = 0; i < count + 1; ++i)
        blocks.push_back(mList->alloc(1));
    void* kept = blocks.back();
    blocks.pop_back();
    void* otherBin = mList->alloc(100);
    mList->free(otherBin);
    for (void* p : blocks)
        mList->free(p);
    ASSERT_EQ(mParentObject->live(), 3);

    // The full chunk and the chunk of bin 26 are unused; the chunk holding `kept` stays.
    EXPECT_EQ(mList->releaseUnusedMemory(), FreeListAllocator::strideOf(1) + FreeListAllocator::strideOf(26));
    EXPECT_EQ(mParentObject->live(), 1);

    // The free blocks of the kept chunk are still handed out without asking the parent.
    const std::size_t asked = mParentObject->sizes().size();
    std::vector<void*> again;
    for (std::uint32_t i = 0; i < count - 1; ++i)
        again.push_back(mList->alloc(2));
    EXPECT_EQ(mParentObject->sizes().size(), asked);
    for (void* p : again)
        mList->free(p);
    mList->free(kept);
    EXPECT_EQ(mList->releaseUnusedMemory(), FreeListAllocator::strideOf(1));
    EXPECT_EQ(mParentObject->live(), 0);
    EXPECT_EQ(mList->releaseUnusedMemory(), 0u);
}

TEST_F(FreeListTest, DestructionReturnsEveryChunk)
{
    mList->alloc(8);
    mList->alloc(80);
    EXPECT_EQ(mParentObject->live(), 2);
    mList.reset();
    EXPECT_EQ(mParentObject->live(), 0);
}

TEST_F(FreeListTest, ChunkFailureIsReportedAndGivesNull)
{
    mParentObject->setFailing(true);
    ZelmTest::AssertRecorder::instance().expect("header\nError Message: Cannot allocate memory block of size: 16440",
                                                "common/memory/freelistallocator");
    EXPECT_EQ(mList->alloc(2), nullptr);
    // A failing large block is passed on as the parent's null, without a report.
    EXPECT_EQ(mList->alloc(1000), nullptr);
}

TEST_F(FreeListTest, SizesThatWouldWrapAreRefused)
{
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF0u + 1u}) {
        SCOPED_TRACE(size);
        ZelmTest::AssertRecorder::instance().expect("size <= Z_MAX_UINT32 - LARGE_HEADER\nError Message: Cannot "
                                                    "allocate memory block of size: " +
                                                        std::to_string(size),
                                                    "common/memory/freelistallocator");
        EXPECT_EQ(mList->alloc(size), nullptr);
    }
    EXPECT_TRUE(mParentObject->sizes().empty());
}

// No block is held twice.
template <typename T> bool allDistinct(std::vector<T*> blocks)
{
    std::sort(blocks.begin(), blocks.end());
    return std::adjacent_find(blocks.begin(), blocks.end()) == blocks.end();
}

} // namespace

namespace {

using ZELM::Common::Memory::ThreadSafeAllocWrapper;
using CachedFreeList = ThreadSafeAllocWrapper<FreeListAllocator, 4000>;

// A thread-safe parent: the library's own, under which large blocks below 2 KiB are cached per
// thread too.
class ThreadSafeTracking : public TrackingAllocator
{
public:
    bool isThreadSafe() const override { return true; }
};

TEST(ThreadSafeFreeList, BlocksCachedByEndedThreadsGoBack)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    EXPECT_TRUE(list->isThreadSafe());
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&list] {
            std::vector<void*> blocks;
            for (int i = 0; i < 3000; ++i)
                blocks.push_back(list->alloc(40));
            for (void* p : blocks)
                list->free(p);
        });
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_GT(parentObject->live(), 0);
    // Every block is back on the shared lists, so every chunk can go.
    EXPECT_GT(list->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

// Bursts far larger than a thread's cache: the blocks it hands back in batches are served again
// before any new chunk, each block once, and all of them come back at release.
TEST(ThreadSafeFreeList, BurstsReuseTheBlocksTheyHandBack)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    // The smallest classes keep fewer batches aside than the others: both kinds overflow here.
    constexpr int count = 9000;
    constexpr std::uint32_t sizes[] = {4, 40, 160};
    std::vector<unsigned char*> blocks(count);
    long chunks = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < count; ++i) {
            blocks[i] = static_cast<unsigned char*>(list->alloc(sizes[i % 3]));
            ASSERT_NE(blocks[i], nullptr);
            std::memset(blocks[i], i % 251, 4);
        }
        EXPECT_TRUE(allDistinct(blocks)) << "a block handed out twice";
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(blocks[i][3], i % 251) << i;
            list->free(blocks[i]);
        }
        if (round == 0)
            chunks = parentObject->live();
        EXPECT_EQ(parentObject->live(), chunks) << "later bursts need no new chunk";
    }
    EXPECT_GT(list->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

// Waves of allocations and frees of irregular lengths cross a thread cache's boundaries in both
// directions many times: no block is handed out while in use, none is lost, and the contents of
// every block in use survive.
TEST(ThreadSafeFreeList, IrregularWavesNeverHandOutABlockInUse)
{
    auto* parentObject = new ThreadSafeTracking;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    // The smallest class batches through the ring, the others through the stack; 128 bytes holds
    // fewer blocks per cache than the others. 256 and 600 bytes are large blocks, which a thread
    // caches up to its bound and then hands back to the parent.
    for (std::uint32_t size : {4u, 40u, 128u, 256u, 600u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint32_t*> live;
        std::uint32_t seed = 12345, stamp = 0;
        auto next = [&seed](std::uint32_t bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % bound;
        };
        for (int wave = 0; wave < 400; ++wave) {
            for (std::uint32_t i = 0, n = next(300); i < n; ++i) {
                auto* p = static_cast<std::uint32_t*>(list->alloc(size));
                ASSERT_NE(p, nullptr);
                *p = ++stamp;
                live.push_back(p);
            }
            // Frees the newest blocks or the oldest, as a tree's nodes or a queue's would go.
            const bool newest = next(2) == 0;
            for (std::uint32_t i = 0, n = std::min<std::uint32_t>(next(300), live.size()); i < n; ++i) {
                std::uint32_t* p = newest ? live.back() : live.front();
                newest ? live.pop_back() : (void)live.erase(live.begin());
                list->free(p);
            }
            ASSERT_TRUE(allDistinct(live)) << "wave " << wave;
        }
        std::uint32_t previous = 0;
        for (std::uint32_t* p : live) {
            ASSERT_GT(*p, previous) << "a block in use was overwritten";
            previous = *p;
            list->free(p);
        }
    }
    EXPECT_GT(list->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

TEST(ThreadSafeFreeList, CallingThreadsCacheIsReleasedToo)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    void* a = list->alloc(8);
    void* b = list->alloc(8);
    list->free(b);
    EXPECT_EQ(list->alloc(8), b);
    list->free(b);
    list->free(a);
    EXPECT_EQ(list->releaseUnusedMemory(), FreeListAllocator::strideOf(FreeListAllocator::binOf(8)));
    EXPECT_EQ(parentObject->live(), 0);
}

TEST(ThreadSafeFreeList, BlocksMoveBetweenThreads)
{
    auto* parentObject = new ThreadSafeTracking;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i)
        blocks.push_back(list->alloc(static_cast<std::uint32_t>(i % 300)));
    std::thread other([&] {
        for (void* p : blocks)
            list->free(p);
    });
    other.join();
    EXPECT_GT(list->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

// A thread-safe parent whose large allocations wait (bounded) until another thread has been
// served small blocks, which needs the free list's shared lock.
class WaitingParent : public TrackingAllocator
{
public:
    bool isThreadSafe() const override { return true; }
    void* alloc(std::uint32_t size) override
    {
        if (size >= FreeListAllocator::LARGE_BLOCK_SIZE && size < 16000) {
            entered.count_down();
            std::unique_lock<std::mutex> hold(mMutex);
            mOtherServed = mServed.wait_for(hold, std::chrono::seconds(10), [this] { return mSmallDone; });
        }
        return TrackingAllocator::alloc(size);
    }
    void smallBlocksServed()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSmallDone = true;
        mServed.notify_all();
    }
    bool otherThreadWasServed() const { return mOtherServed; }
    std::latch entered{1};

private:
    std::mutex mMutex;
    std::condition_variable mServed;
    bool mSmallDone = false;
    bool mOtherServed = false;
};

TEST(ThreadSafeFreeList, LargeBlocksOfAThreadSafeParentTakeNoSharedLock)
{
    auto* parentObject = new WaitingParent;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    void* large = nullptr;
    std::thread big([&] { large = list->alloc(1000); });
    parentObject->entered.wait();
    void* small = list->alloc(24);
    parentObject->smallBlocksServed();
    big.join();
    EXPECT_TRUE(parentObject->otherThreadWasServed());
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    std::memset(large, 0xA5, 1000);
    list->free(large);
    list->free(small);
    EXPECT_GT(list->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

// Large blocks below 2 KiB of a thread-safe parent are cached per thread, and every one of them
// reaches the parent again: at release, at a thread's end and when the allocator dies.
TEST(ThreadSafeFreeList, CachedLargeBlocksAllGoBackToTheParent)
{
    auto* parentObject = new ThreadSafeTracking;
    SharedPtr<Allocator> parent(parentObject);
    auto* list = new SharedPtr<Allocator>(new CachedFreeList(parent));
    const long base = parentObject->live();
    void* large = (*list)->alloc(256);
    ASSERT_NE(large, nullptr);
    std::memset(large, 0x5A, 256);
    (*list)->free(large);
    EXPECT_EQ((*list)->alloc(300), large) << "the same class is served from the cache";
    (*list)->free(large);
    EXPECT_EQ(parentObject->live(), base + 1);
    (*list)->releaseUnusedMemory();
    EXPECT_EQ(parentObject->live(), base);

    std::thread worker([&] {
        std::vector<void*> blocks;
        for (std::uint32_t size = 252; size < 2000; size += 37)
            blocks.push_back((*list)->alloc(size));
        for (void* p : blocks)
            (*list)->free(p);
    });
    worker.join();
    EXPECT_EQ(parentObject->live(), base);

    (*list)->free((*list)->alloc(900));
    delete list;
    EXPECT_EQ(parentObject->live(), 0);
}

TEST(ThreadSafeFreeList, AnAllocatorMayDieWhileThreadsStillCacheItsBlocks)
{
    SharedPtr<Allocator> parent(new TrackingAllocator);
    std::latch cached(1), destroyed(1);
    auto* first = new SharedPtr<Allocator>(new CachedFreeList(parent));
    std::thread worker([&] {
        void* p = (*first)->alloc(16);
        (*first)->free(p);
        cached.count_down();
        destroyed.wait();
        // The dead allocator's cache is dropped, not reused, when a new one is served.
        SharedPtr<Allocator> second(new CachedFreeList(parent));
        void* q = second->alloc(16);
        std::memset(q, 0, 16);
        second->free(q);
    });
    cached.wait();
    delete first;
    destroyed.count_down();
    worker.join();
}

TEST(ThreadSafeFreeList, BlocksTakenAfterTheThreadsExitHookGoBackToo)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    // Attaching creates the allocator's exit key first, so the key below runs after its hook.
    list->free(list->alloc(8));
    static const unsigned int lateKey = ZELM::Common::Platform::createThreadExitKey([](void* allocator) {
        auto* late = static_cast<Allocator*>(allocator);
        late->free(late->alloc(8));
    });
    std::thread worker([&] {
        list->free(list->alloc(8));
        ZELM::Common::Platform::setThreadExitValue(lateKey, list.get());
    });
    worker.join();
    // Nothing may stay in the ended thread's cache: every chunk can go.
    EXPECT_EQ(list->releaseUnusedMemory(), FreeListAllocator::strideOf(FreeListAllocator::binOf(8)));
    EXPECT_EQ(parentObject->live(), 0);
}

TEST(ThreadSafeFreeList, AFailingChunkIsReportedOnlyWhenNothingIsLeft)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    SharedPtr<Allocator> list(new CachedFreeList(parent));
    const std::uint32_t count = FreeListAllocator::blockCount(1);
    std::vector<void*> blocks;
    for (std::uint32_t i = 0; i < count; ++i)
        blocks.push_back(list->alloc(1));
    // A few blocks go back to the shared list; the chunk stays in use.
    constexpr std::uint32_t spare = 10;
    for (std::uint32_t i = 0; i < spare; ++i) {
        list->free(blocks.back());
        blocks.pop_back();
    }
    EXPECT_EQ(list->releaseUnusedMemory(), 0u);
    parentObject->setFailing(true);
    for (std::uint32_t i = 0; i < spare; ++i) {
        void* p = list->alloc(1);
        ASSERT_NE(p, nullptr) << i;
        blocks.push_back(p);
    }
    ZelmTest::AssertRecorder::instance().expect("header\nError Message: Cannot allocate memory block of size: " +
                                                    std::to_string(FreeListAllocator::chunkSize(1)),
                                                "common/memory/freelistallocator");
    EXPECT_EQ(list->alloc(1), nullptr);
    parentObject->setFailing(false);
    for (void* p : blocks)
        list->free(p);
    EXPECT_EQ(list->releaseUnusedMemory(), FreeListAllocator::strideOf(1));
    EXPECT_EQ(parentObject->live(), 0);
}

// Threads serve two allocators alternately, hand blocks to each other, and outlive one of
// them while still caching its blocks; every block keeps its contents and every chunk comes back.
TEST(ThreadSafeFreeList, ThreadsAllocatorsAndHandedOverBlocks)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    auto* first = new SharedPtr<Allocator>(new CachedFreeList(parent));
    SharedPtr<Allocator> second(new CachedFreeList(parent));
    constexpr int threads = 4, rounds = 3000;
    std::barrier phase(threads + 1);
    std::mutex handOverMutex;
    std::vector<std::pair<unsigned char*, unsigned char>> handedOver;
    std::atomic<int> corrupted{0};
    auto check = [&](unsigned char* p, unsigned char mark, std::uint32_t size) {
        for (std::uint32_t i = 0; i < size; ++i)
            if (p[i] != mark) {
                ++corrupted;
                return;
            }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Allocator* a = first->get();
            Allocator* b = second.get();
            // Phase 1: both allocators by turns; every other block of the second goes to a neighbour.
            std::vector<std::pair<unsigned char*, Allocator*>> mine;
            for (int round = 0; round < rounds; ++round) {
                Allocator* which = (round + t) % 2 ? a : b;
                const std::uint32_t size = 1 + (round * 7 + t) % 200;
                auto* p = static_cast<unsigned char*>(which->alloc(size));
                std::memset(p, t, size);
                if (which == b && round % 4 == 1) {
                    std::lock_guard<std::mutex> hold(handOverMutex);
                    handedOver.emplace_back(p, static_cast<unsigned char>(t));
                } else {
                    mine.emplace_back(p, which);
                }
                if (mine.size() > 32) {
                    check(mine.front().first, static_cast<unsigned char>(t), 1);
                    mine.front().second->free(mine.front().first);
                    mine.erase(mine.begin());
                }
            }
            for (auto& [p, which] : mine)
                which->free(p);
            phase.arrive_and_wait();
            // The first allocator dies now, with blocks of it still in the threads' caches.
            phase.arrive_and_wait();
            // Phase 2: only the second; free what the others handed over.
            std::vector<std::pair<unsigned char*, unsigned char>> taken;
            {
                std::lock_guard<std::mutex> hold(handOverMutex);
                while (!handedOver.empty() && taken.size() < rounds / threads) {
                    taken.push_back(handedOver.back());
                    handedOver.pop_back();
                }
            }
            for (int round = 0; round < rounds; ++round) {
                const std::uint32_t size = 1 + (round * 13 + t) % 250;
                auto* p = static_cast<unsigned char*>(b->alloc(size));
                std::memset(p, 0x80 + t, size);
                check(p, static_cast<unsigned char>(0x80 + t), size);
                b->free(p);
            }
            for (auto& [p, mark] : taken) {
                check(p, mark, 1);
                b->free(p);
            }
        });
    phase.arrive_and_wait();
    delete first;
    phase.arrive_and_wait();
    for (std::thread& worker : workers)
        worker.join();
    for (auto& [p, mark] : handedOver)
        second->free(p);
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_GT(second->releaseUnusedMemory(), 0u);
    EXPECT_EQ(parentObject->live(), 0);
}

TEST(ThreadSafeFreeList, ThreadsEndWhileTheirAllocatorDies)
{
    auto* parentObject = new TrackingAllocator;
    SharedPtr<Allocator> parent(parentObject);
    for (int round = 0; round < 100; ++round) {
        auto* list = new SharedPtr<Allocator>(new CachedFreeList(parent));
        constexpr int threads = 3;
        std::latch cached(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                void* p = (*list)->alloc(static_cast<std::uint32_t>(8 * t));
                (*list)->free(p);
                cached.count_down();
            });
        cached.wait();
        // The workers' exit hooks hand their caches back while the allocator goes.
        delete list;
        for (std::thread& worker : workers)
            worker.join();
        ASSERT_EQ(parentObject->live(), 0) << round;
    }
}

} // namespace
