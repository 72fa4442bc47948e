// Size-class allocator for the library's many small blocks: chunks of about 16 KiB from a
// parent, cut into equal blocks per size class, free blocks kept on per-class lists.
#pragma once

#include <cstdint>

#include "common/memory/allocator.h"
#include "common/memory/threadsafeallocwrapper.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API FreeListAllocator : public Allocator
{
public:
    static constexpr unsigned int BIN_COUNT = 64;
    // Requests of this size or more go to the parent as large blocks.
    static constexpr std::uint32_t LARGE_BLOCK_SIZE = (BIN_COUNT - 1) * 4;

    explicit FreeListAllocator(const SharedPtr<Allocator>& parent);
    // Returns every chunk to the parent, blocks still handed out included.
    ~FreeListAllocator() override;

    // Null when the parent gives no memory (a chunk failure is also reported).
    void* alloc(std::uint32_t size) override;
    void free(void* p) override;
    // Returns chunks with no block in use; answers the sum of one block stride per chunk returned.
    std::uint64_t releaseUnusedMemory() override;

    const SharedPtr<Allocator>& getParent() const { return mParent; }

    // Layout of one size class, for diagnostics and tests.
    static std::uint32_t binOf(std::uint32_t size) { return size / 4 + 1; }
    static std::uint32_t payloadSize(std::uint32_t bin);
    static std::uint32_t strideOf(std::uint32_t bin);
    static std::uint32_t blockCount(std::uint32_t bin);
    static std::uint32_t chunkSize(std::uint32_t bin);

protected:
    // The thread-safe form: each thread keeps a small cache of free blocks per size class and
    // takes sharedLock only to move blocks in batches and for chunks; large blocks take it only
    // when the parent is not thread-safe.
    void enableThreadCaches(Threading::SpinLock* sharedLock) { mSharedLock = sharedLock; }
    // Forgets every thread's cache; called before sharedLock dies.
    void detachThreadCaches();
    void* cachedAlloc(std::uint32_t size);
    void cachedFree(void* p);
    // Hands the calling thread's cached blocks back first; blocks cached by other threads count as in use.
    std::uint64_t cachedReleaseUnusedMemory();

public:
    struct ThreadCache;

private:
    struct Chunk;
    struct FreeBlock;

    // Batches the thread caches hand over whole, per size class, beside the loose free lists.
    static constexpr unsigned int BATCH_SLOTS = 16;
    // Bins 1 to RING_BINS have blocks too small to stack batches: they keep theirs in a ring.
    static constexpr unsigned int RING_BINS = 2;

    bool refill(std::uint32_t bin);
    void* allocLarge(std::uint32_t size);
    void freeLarge(void* p);
    // Kept out of line so that the cached fast paths stay small leaf functions.
    [[gnu::noinline]] void* cachedAllocSlow(std::uint32_t size);
    [[gnu::noinline]] void cachedFreeSlow(void* p);
    bool attach(ThreadCache& cache);
    void flush(ThreadCache& cache);
    // Large blocks below a bound, in size classes of their own, cached per thread when the
    // parent is thread-safe; the rest go to the parent at once.
    void* cachedAllocLarge(std::uint32_t size);
    void cachedFreeLarge(void* p);
    void releaseCachedLarge(ThreadCache& cache);
    void pushBatch(std::uint32_t bin, FreeBlock* head, FreeBlock* tail);
    // Puts the list from head to tail in front of the bin's loose list.
    void spliceLoose(std::uint32_t bin, FreeBlock* head, FreeBlock* tail);
    // Moves the oldest batch of a ring bin onto its loose list.
    void dissolveOldestRingBatch(std::uint32_t bin);
    // Puts the bin's batches on its loose list, where the uncached operations see them.
    void dissolveBatches(std::uint32_t bin);

    FreeBlock* mBins[BIN_COUNT] = {};
    Chunk* mChunks = nullptr;
    SharedPtr<Allocator> mParent;
    // Large blocks of the thread-safe form skip the shared lock when the parent is thread-safe.
    bool mParentThreadSafe;
    ThreadCache* mCaches = nullptr;
    Threading::SpinLock* mSharedLock = nullptr;
    // Null-terminated lists of exactly half a thread cache's capacity each, under the shared
    // lock: a ring per ring bin (index bin - 1), newest taken first, the oldest joining the loose
    // list when it is full.
    struct Batch
    {
        FreeBlock* head;
        FreeBlock* tail;
    };
    Batch mBatches[RING_BINS][BATCH_SLOTS] = {};
    std::uint8_t mBatchFirst[RING_BINS] = {};
    std::uint8_t mBatchCount[RING_BINS] = {};
    // Bins whose blocks have room for three words keep any number of batches on a stack linked
    // through the batches' first blocks, newest on top; the ring above serves the others.
    FreeBlock* mBatchStack[BIN_COUNT] = {};

    static thread_local ThreadCache sThreadCache;
};

// The library allocator: thread-safe, with per-thread caches in front of the shared lists.
template <unsigned int SpinCount> class ThreadSafeAllocWrapper<FreeListAllocator, SpinCount> : public FreeListAllocator
{
public:
    explicit ThreadSafeAllocWrapper(const SharedPtr<Allocator>& parent) : FreeListAllocator(parent)
    {
        enableThreadCaches(&mLock);
    }
    ~ThreadSafeAllocWrapper() override { detachThreadCaches(); }

    bool isThreadSafe() const override { return true; }
    std::uint64_t releaseUnusedMemory() override { return cachedReleaseUnusedMemory(); }
    void* alloc(std::uint32_t size) override { return cachedAlloc(size); }
    void free(void* p) override { cachedFree(p); }

private:
    Threading::SpinLock mLock{SpinCount};
};

// The library's own form is compiled once, beside the cache it serves, so that its alloc and
// free are the cached fast paths themselves rather than a call into them.
extern template class ZELM_COMMON_API ThreadSafeAllocWrapper<FreeListAllocator, 4000>;

} // namespace ZELM::Common::Memory
