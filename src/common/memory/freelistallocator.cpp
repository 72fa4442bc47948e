#include "common/memory/freelistallocator.h"

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/platform/thread.h"

namespace ZELM::Common::Memory {

// Layout on a 64-bit platform. The bins and the chunking rule are the 32-bit design's
// (bin = size / 4 + 1, bins 1 to 63, count = 16384 / stride); only the byte arithmetic grows so
// that every payload stays aligned to 16 bytes (alignof(std::max_align_t)):
//  - a block is an 8-byte header word (its chunk, or 0 for a large block) and its payload;
//    payload = max(bin * 4, 8) so it holds the free-list link, stride = round16(payload + 8);
//  - a chunk starts with a 56-byte header (next chunk, block counter, bin, padding), so the
//    payload of its first block sits at offset 64 of a 16-aligned chunk: every free reads the
//    chunk's bin, and no block's payload shares a cache line with it, so a thread writing its
//    block never takes that line from the threads freeing the chunk's other blocks;
//  - a large block is size + 16 bytes: a padding word, the header word 0, then the payload;
//    the thread-safe form with a thread-safe parent rounds blocks below 2 KiB up to 64-byte
//    classes, keeps the class in the padding word and caches them per thread.
//  bin 1: payload 8, stride 16, 1024 blocks, chunk 16440 bytes; bin 63: payload 252,
//  stride 272, 60 blocks, chunk 16376 bytes.
namespace {
constexpr std::uint32_t HEADER_WORD = sizeof(void*);
constexpr std::uint32_t ALIGNMENT = alignof(std::max_align_t);
constexpr std::uint32_t CHUNK_HEADER = 56;
constexpr std::uint32_t LARGE_HEADER = ALIGNMENT;
constexpr std::uint32_t CHUNK_BUDGET = 16384;

static_assert(ALIGNMENT == 16 && HEADER_WORD == 8, "layout arithmetic assumes a 64-bit platform");
static_assert((CHUNK_HEADER + HEADER_WORD) % ALIGNMENT == 0);
static_assert(CHUNK_HEADER + HEADER_WORD >= 64, "the first payload lies off the chunk header's cache line");

constexpr std::uint32_t roundUp(std::uint32_t value, std::uint32_t to)
{
    return (value + to - 1) / to * to;
}

// A free block holds the free-list link in its payload.
constexpr std::uint32_t MIN_PAYLOAD = sizeof(void*);

constexpr std::uint32_t blockPayload(std::uint32_t bin)
{
    const std::uint32_t size = bin * 4;
    return size < MIN_PAYLOAD ? MIN_PAYLOAD : size;
}

constexpr std::uint32_t blockStride(std::uint32_t bin)
{
    return roundUp(blockPayload(bin) + HEADER_WORD, ALIGNMENT);
}
} // namespace

struct FreeListAllocator::Chunk
{
    Chunk* next;
    std::uint16_t counter;
    std::uint16_t bin;
};

struct FreeListAllocator::FreeBlock
{
    FreeBlock* next;
};

namespace {
inline std::uintptr_t& headerOf(void* payload)
{
    return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(payload) - HEADER_WORD);
}

// The padding word of a large block: its cached size class, 0 for a block of exactly its size.
inline std::uintptr_t& largeClassOf(void* payload)
{
    return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(payload) - LARGE_HEADER);
}

// Large blocks of sizes below this are cached per thread, in classes of 64-byte steps.
constexpr std::uint32_t LARGE_CACHE_LIMIT = 2048;
constexpr std::uint32_t LARGE_STEP = 64;
constexpr std::uint32_t LARGE_CLASSES = (LARGE_CACHE_LIMIT - 1 + LARGE_HEADER + LARGE_STEP - 1) / LARGE_STEP + 1;

constexpr std::uint32_t largeClassFor(std::uint32_t size)
{
    return (size + LARGE_HEADER + LARGE_STEP - 1) / LARGE_STEP;
}

// About 20 KiB per class: the smallest large class keeps as many blocks (64) as the largest
// small class does.
constexpr std::uint32_t largeCacheCapacity(std::uint32_t largeClass)
{
    const std::uint32_t capacity = 20480 / (largeClass * LARGE_STEP);
    return capacity < 8 ? 8 : capacity;
}
static_assert(largeCacheCapacity(largeClassFor(FreeListAllocator::LARGE_BLOCK_SIZE)) == 64);
} // namespace

std::uint32_t FreeListAllocator::payloadSize(std::uint32_t bin)
{
    static_assert(sizeof(FreeBlock) == MIN_PAYLOAD);
    return blockPayload(bin);
}

std::uint32_t FreeListAllocator::strideOf(std::uint32_t bin)
{
    return blockStride(bin);
}

std::uint32_t FreeListAllocator::blockCount(std::uint32_t bin)
{
    return CHUNK_BUDGET / strideOf(bin);
}

std::uint32_t FreeListAllocator::chunkSize(std::uint32_t bin)
{
    return blockCount(bin) * strideOf(bin) + CHUNK_HEADER;
}

FreeListAllocator::FreeListAllocator(const SharedPtr<Allocator>& parent)
    : Allocator("FreeList"), mParent(parent), mParentThreadSafe(parent && parent->isThreadSafe())
{
}

FreeListAllocator::~FreeListAllocator()
{
    detachThreadCaches();
    while (mChunks) {
        Chunk* next = mChunks->next;
        mParent->free(mChunks);
        mChunks = next;
    }
    for (FreeBlock*& head : mBins)
        head = nullptr;
    for (FreeBlock*& stack : mBatchStack)
        stack = nullptr;
    for (std::uint32_t ring = 0; ring < RING_BINS; ++ring)
        mBatchFirst[ring] = mBatchCount[ring] = 0;
}

bool FreeListAllocator::refill(std::uint32_t bin)
{
    const std::uint32_t size = chunkSize(bin);
    void* header = mParent->alloc(size);
    Z_ASSERT(header, "Cannot allocate memory block of size: ", size);
    if (!header)
        return false;
    Chunk* chunk = static_cast<Chunk*>(header);
    chunk->next = mChunks;
    chunk->counter = static_cast<std::uint16_t>(blockCount(bin));
    chunk->bin = static_cast<std::uint16_t>(bin);
    mChunks = chunk;

    const std::uint32_t stride = strideOf(bin);
    char* payload = static_cast<char*>(header) + CHUNK_HEADER + HEADER_WORD;
    FreeBlock* head = mBins[bin];
    for (std::uint32_t i = 0, count = chunk->counter; i < count; ++i, payload += stride) {
        headerOf(payload) = reinterpret_cast<std::uintptr_t>(chunk);
        FreeBlock* block = reinterpret_cast<FreeBlock*>(payload);
        block->next = head;
        head = block;
    }
    mBins[bin] = head;
    return true;
}

void* FreeListAllocator::allocLarge(std::uint32_t size)
{
    // Refuse instead of letting size + header wrap around to a tiny block.
    Z_ASSERT(size <= Z_MAX_UINT32 - LARGE_HEADER, "Cannot allocate memory block of size: ", size);
    if (size > Z_MAX_UINT32 - LARGE_HEADER)
        return nullptr;
    void* block = mParent->alloc(size + LARGE_HEADER);
    if (!block)
        return nullptr;
    void* payload = static_cast<char*>(block) + LARGE_HEADER;
    headerOf(payload) = 0;
    largeClassOf(payload) = 0;
    return payload;
}

void FreeListAllocator::freeLarge(void* p)
{
    mParent->free(static_cast<char*>(p) - LARGE_HEADER);
}

void* FreeListAllocator::alloc(std::uint32_t size)
{
    const std::uint32_t bin = binOf(size);
    if (bin >= BIN_COUNT)
        return allocLarge(size);
    FreeBlock* head = mBins[bin];
    if (!head) {
        if (!refill(bin))
            return nullptr;
        head = mBins[bin];
    }
    mBins[bin] = head->next;
    return head;
}

void FreeListAllocator::free(void* p)
{
    if (!p)
        return;
    const std::uintptr_t header = headerOf(p);
    if (header == 0) {
        freeLarge(p);
        return;
    }
    FreeBlock* block = static_cast<FreeBlock*>(p);
    const std::uint16_t bin = reinterpret_cast<Chunk*>(header)->bin;
    block->next = mBins[bin];
    mBins[bin] = block;
}

std::uint64_t FreeListAllocator::releaseUnusedMemory()
{
    // Pass 1: each chunk's counter drops to the number of its blocks in use.
    for (FreeBlock* head : mBins)
        for (FreeBlock* block = head; block; block = block->next)
            --reinterpret_cast<Chunk*>(headerOf(block))->counter;

    // Pass 2: drop the free blocks of chunks that are about to go, keeping the others' order.
    for (FreeBlock*& head : mBins) {
        FreeBlock** link = &head;
        while (FreeBlock* block = *link) {
            if (reinterpret_cast<Chunk*>(headerOf(block))->counter == 0)
                *link = block->next;
            else
                link = &block->next;
        }
    }

    // Pass 3: return the unused chunks, restore the counters of the others.
    std::uint64_t released = 0;
    Chunk** link = &mChunks;
    while (Chunk* chunk = *link) {
        if (chunk->counter == 0) {
            *link = chunk->next;
            released += strideOf(chunk->bin);
            mParent->free(chunk);
        } else {
            chunk->counter = static_cast<std::uint16_t>(blockCount(chunk->bin));
            link = &chunk->next;
        }
    }
    return released;
}

// Per-thread caches of the thread-safe form. A thread serves one allocator at a time from its
// cache; the allocator keeps the list of caches attached to it, so that its destruction can
// detach them before their blocks' chunks go back to the parent. The registry lock orders
// attaching, detaching and a thread's exit; it is taken before an allocator's shared lock.
namespace {
// Constant-initialised with a trivial destructor: usable by threads that exit after the
// library's other statics are gone, and taken from no heap.
constinit Threading::SpinLock gRegistryLock;
static_assert(std::is_trivially_destructible_v<Threading::SpinLock>);

Threading::SpinLock& registryLock()
{
    return gRegistryLock;
}

// About one chunk of free blocks per size class and thread (64 to 256 blocks); half of that moves at once.
constexpr std::uint32_t CACHE_BYTES_PER_BIN = 16384;
} // namespace

// One size class of a thread's cache: a list of the newest free blocks, at most half the
// class's capacity, and a spare list of exactly half, older than all of them. A free that finds
// the list full moves it to the spare (the spare before it goes to the shared lists as one
// batch); an alloc that finds it empty takes the spare. Either way nothing is walked, and the
// fast paths compare one counter.
struct CachedBin
{
    void* head;
    // The list's last block while it has one.
    void* bottom;
    void* spare;
    // Blocks on the list behind head: all ones when the list is empty, so that a free into an
    // empty list (which records bottom) takes the slow path with the same comparison.
    std::uint32_t behindHead;
    // behindHead of a full list (half the capacity less one); 0 until the cache is attached, so
    // that an unattached cache takes the slow paths.
    std::uint32_t behindFull;

    static constexpr std::uint32_t EMPTY = ~std::uint32_t{0};

    // Starts the list again with block alone.
    template <typename Block> void restart(Block* block)
    {
        block->next = nullptr;
        head = bottom = block;
        behindHead = 0;
    }
};
static_assert(sizeof(CachedBin) == 32, "a power of two keeps the slot's address one shift");

// Plain data, so that reaching it costs one thread-pointer load: its exit hook is installed
// when it first attaches.
struct CachedLarge
{
    void* head;
    std::uint32_t count;
    std::uint32_t capacity;
};

struct FreeListAllocator::ThreadCache
{
    std::atomic<FreeListAllocator*> owner;
    CachedBin bins[BIN_COUNT];
    // The last block of each class's spare list; only the slow paths need it.
    void* spareTails[BIN_COUNT];
    CachedLarge large[LARGE_CLASSES];
    ThreadCache* next;
    ThreadCache* previous;
    bool exitHookInstalled;
    // Set once the exit hook ran: later exit hooks of the thread must not attach again, or
    // the cache would stay linked (and its blocks lost) when the thread's storage goes.
    bool threadHasEnded;

    // Runs when the thread ends: its blocks go back to the allocator it serves.
    static void threadEnded(void* self)
    {
        ThreadCache& cache = *static_cast<ThreadCache*>(self);
        Threading::ScopedLock<Threading::SpinLock> hold(registryLock());
        cache.threadHasEnded = true;
        if (FreeListAllocator* allocator = cache.owner.load(std::memory_order_relaxed)) {
            allocator->flush(cache);
            if (cache.previous)
                cache.previous->next = cache.next;
            else
                allocator->mCaches = cache.next;
            if (cache.next)
                cache.next->previous = cache.previous;
            cache.owner.store(nullptr, std::memory_order_relaxed);
        }
    }
};

namespace {
struct CacheCapacities
{
    std::uint16_t perBin[FreeListAllocator::BIN_COUNT];
    constexpr CacheCapacities() : perBin()
    {
        for (std::uint32_t bin = 1; bin < FreeListAllocator::BIN_COUNT; ++bin) {
            const std::uint32_t capacity = CACHE_BYTES_PER_BIN / blockStride(bin);
            // Even, so that a full cache splits into two equal halves.
            perBin[bin] = static_cast<std::uint16_t>((capacity < 64 ? 64 : capacity > 256 ? 256 : capacity) & ~1u);
        }
    }
};
constexpr CacheCapacities CACHE_CAPACITIES;

inline std::uint32_t cacheCapacity(std::uint32_t bin)
{
    return CACHE_CAPACITIES.perBin[bin];
}

unsigned int threadExitKey()
{
    static const unsigned int key = Platform::createThreadExitKey(&FreeListAllocator::ThreadCache::threadEnded);
    return key;
}
} // namespace

__attribute__((
    tls_model("initial-exec"))) constinit thread_local FreeListAllocator::ThreadCache FreeListAllocator::sThreadCache{};

bool FreeListAllocator::attach(ThreadCache& cache)
{
    Threading::ScopedLock<Threading::SpinLock> hold(registryLock());
    if (cache.owner.load(std::memory_order_relaxed) != nullptr || cache.threadHasEnded)
        return false;
    if (!cache.exitHookInstalled) {
        Platform::setThreadExitValue(threadExitKey(), &cache);
        cache.exitHookInstalled = true;
    }
    // Blocks left from an allocator that detached this cache belong to chunks already gone.
    for (std::uint32_t bin = 0; bin < BIN_COUNT; ++bin) {
        cache.bins[bin] =
            CachedBin{nullptr, nullptr, nullptr, CachedBin::EMPTY, bin == 0 ? 0 : cacheCapacity(bin) / 2 - 1};
        cache.spareTails[bin] = nullptr;
    }
    // Large blocks of a detached allocator went back to its parent at the detach.
    for (std::uint32_t largeClass = 0; largeClass < LARGE_CLASSES; ++largeClass)
        cache.large[largeClass] = CachedLarge{nullptr, 0, largeClass == 0 ? 0 : largeCacheCapacity(largeClass)};
    cache.previous = nullptr;
    cache.next = mCaches;
    if (mCaches)
        mCaches->previous = &cache;
    mCaches = &cache;
    cache.owner.store(this, std::memory_order_relaxed);
    return true;
}

void FreeListAllocator::detachThreadCaches()
{
    if (!mSharedLock)
        return;
    Threading::ScopedLock<Threading::SpinLock> hold(registryLock());
    for (ThreadCache* cache = mCaches; cache;) {
        ThreadCache* next = cache->next;
        // Small blocks go with their chunks; large ones are the parent's own blocks.
        releaseCachedLarge(*cache);
        cache->owner.store(nullptr, std::memory_order_relaxed);
        cache->next = cache->previous = nullptr;
        cache = next;
    }
    mCaches = nullptr;
    mSharedLock = nullptr;
}

void FreeListAllocator::flush(ThreadCache& cache)
{
    {
        Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
        for (std::uint32_t bin = 0; bin < BIN_COUNT; ++bin) {
            CachedBin& slot = cache.bins[bin];
            if (slot.head)
                spliceLoose(bin, static_cast<FreeBlock*>(slot.head), static_cast<FreeBlock*>(slot.bottom));
            if (slot.spare)
                spliceLoose(bin, static_cast<FreeBlock*>(slot.spare), static_cast<FreeBlock*>(cache.spareTails[bin]));
            slot.head = slot.bottom = slot.spare = nullptr;
            slot.behindHead = CachedBin::EMPTY;
        }
    }
    // Cached large blocks go to the thread-safe parent and touch nothing the shared lock guards.
    releaseCachedLarge(cache);
}

void FreeListAllocator::releaseCachedLarge(ThreadCache& cache)
{
    for (CachedLarge& slot : cache.large) {
        while (FreeBlock* block = static_cast<FreeBlock*>(slot.head)) {
            slot.head = block->next;
            freeLarge(block);
        }
        slot.count = 0;
    }
}

void* FreeListAllocator::cachedAllocLarge(std::uint32_t size)
{
    const std::uint32_t largeClass = largeClassFor(size);
    ThreadCache& cache = sThreadCache;
    if (cache.owner.load(std::memory_order_relaxed) == this || attach(cache)) {
        CachedLarge& slot = cache.large[largeClass];
        if (FreeBlock* head = static_cast<FreeBlock*>(slot.head)) {
            slot.head = head->next;
            --slot.count;
            return head;
        }
    }
    void* block = mParent->alloc(largeClass * LARGE_STEP);
    if (!block)
        return nullptr;
    void* payload = static_cast<char*>(block) + LARGE_HEADER;
    headerOf(payload) = 0;
    largeClassOf(payload) = largeClass;
    return payload;
}

void FreeListAllocator::cachedFreeLarge(void* p)
{
    const std::uintptr_t largeClass = largeClassOf(p);
    ThreadCache& cache = sThreadCache;
    if (largeClass != 0 && (cache.owner.load(std::memory_order_relaxed) == this || attach(cache))) {
        CachedLarge& slot = cache.large[largeClass];
        if (slot.count < slot.capacity) {
            FreeBlock* block = static_cast<FreeBlock*>(p);
            block->next = static_cast<FreeBlock*>(slot.head);
            slot.head = block;
            ++slot.count;
            return;
        }
    }
    freeLarge(p);
}

namespace {
// The first block of a batch on a bin's stack: its chain, the next batch below and its last block.
struct StackedBatch
{
    void* next;
    void* below;
    void* tail;
};

// Free blocks of a bin with a 32-byte stride or more have the 24 bytes a stacked batch needs;
// the ring serves exactly the bins whose blocks cannot hold one.
constexpr bool roomForStackedBatch(std::uint32_t bin)
{
    return blockStride(bin) - HEADER_WORD >= sizeof(StackedBatch);
}

} // namespace

void FreeListAllocator::spliceLoose(std::uint32_t bin, FreeBlock* head, FreeBlock* tail)
{
    tail->next = mBins[bin];
    mBins[bin] = head;
}

void FreeListAllocator::dissolveOldestRingBatch(std::uint32_t bin)
{
    std::uint8_t& first = mBatchFirst[bin - 1];
    const Batch& oldest = mBatches[bin - 1][first];
    spliceLoose(bin, oldest.head, oldest.tail);
    first = static_cast<std::uint8_t>((first + 1) % BATCH_SLOTS);
    --mBatchCount[bin - 1];
}

void FreeListAllocator::pushBatch(std::uint32_t bin, FreeBlock* head, FreeBlock* tail)
{
    static_assert(!roomForStackedBatch(RING_BINS) && roomForStackedBatch(RING_BINS + 1));
    if (roomForStackedBatch(bin)) {
        StackedBatch* batch = reinterpret_cast<StackedBatch*>(head);
        batch->below = mBatchStack[bin];
        batch->tail = tail;
        mBatchStack[bin] = head;
        return;
    }
    if (mBatchCount[bin - 1] == BATCH_SLOTS)
        dissolveOldestRingBatch(bin);
    const std::uint8_t count = mBatchCount[bin - 1]++;
    mBatches[bin - 1][(mBatchFirst[bin - 1] + count) % BATCH_SLOTS] = Batch{head, tail};
}

void FreeListAllocator::dissolveBatches(std::uint32_t bin)
{
    while (FreeBlock* head = mBatchStack[bin]) {
        StackedBatch* batch = reinterpret_cast<StackedBatch*>(head);
        mBatchStack[bin] = static_cast<FreeBlock*>(batch->below);
        spliceLoose(bin, head, static_cast<FreeBlock*>(batch->tail));
    }
    if (bin >= 1 && bin <= RING_BINS)
        while (mBatchCount[bin - 1] > 0)
            dissolveOldestRingBatch(bin);
}

void* FreeListAllocator::cachedAlloc(std::uint32_t size)
{
    ThreadCache& cache = sThreadCache;
    if (cache.owner.load(std::memory_order_relaxed) == this) [[likely]] {
        if (size < LARGE_BLOCK_SIZE) [[likely]] {
            CachedBin& slot = cache.bins[binOf(size)];
            if (FreeBlock* head = static_cast<FreeBlock*>(slot.head)) [[likely]] {
                slot.head = head->next;
                --slot.behindHead;
                return head;
            }
        } else if (size < LARGE_CACHE_LIMIT) {
            // Only a thread-safe parent's blocks are ever cached here.
            CachedLarge& slot = cache.large[largeClassFor(size)];
            if (FreeBlock* head = static_cast<FreeBlock*>(slot.head)) {
                slot.head = head->next;
                --slot.count;
                return head;
            }
        }
    }
    return cachedAllocSlow(size);
}

void* FreeListAllocator::cachedAllocSlow(std::uint32_t size)
{
    const std::uint32_t bin = binOf(size);
    // A large block touches nothing shared of the free list: a thread-safe parent serves it
    // without the shared lock.
    if (bin >= BIN_COUNT && mParentThreadSafe)
        return size < LARGE_CACHE_LIMIT ? cachedAllocLarge(size) : allocLarge(size);
    ThreadCache& cache = sThreadCache;
    if (bin >= BIN_COUNT || (cache.owner.load(std::memory_order_relaxed) != this && !attach(cache))) {
        Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
        if (bin < BIN_COUNT && !mBins[bin])
            dissolveBatches(bin);
        return FreeListAllocator::alloc(size);
    }
    CachedBin& slot = cache.bins[bin];
    FreeBlock* head = static_cast<FreeBlock*>(slot.head);
    if (!head && slot.spare) {
        head = static_cast<FreeBlock*>(slot.spare);
        slot.bottom = cache.spareTails[bin];
        slot.behindHead = slot.behindFull;
        slot.spare = nullptr;
    } else if (!head) {
        Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
        if (FreeBlock* stacked = mBatchStack[bin]) {
            StackedBatch* newest = reinterpret_cast<StackedBatch*>(stacked);
            mBatchStack[bin] = static_cast<FreeBlock*>(newest->below);
            head = stacked;
            slot.bottom = newest->tail;
            slot.behindHead = slot.behindFull;
        } else if (bin <= RING_BINS && mBatchCount[bin - 1] > 0) {
            const Batch& newest = mBatches[bin - 1][(mBatchFirst[bin - 1] + --mBatchCount[bin - 1]) % BATCH_SLOTS];
            head = newest.head;
            slot.bottom = newest.tail;
            slot.behindHead = slot.behindFull;
        } else {
            const std::uint32_t batch = slot.behindFull + 1;
            std::uint32_t taken = 0;
            // A new chunk only when nothing is left: a failing parent is reported only by an
            // alloc that gives null.
            while (taken < batch && (mBins[bin] || (taken == 0 && refill(bin)))) {
                FreeBlock* block = mBins[bin];
                mBins[bin] = block->next;
                block->next = head;
                head = block;
                if (taken == 0)
                    slot.bottom = block;
                ++taken;
            }
            if (!head)
                return nullptr;
            slot.behindHead = taken - 1;
        }
    }
    slot.head = head->next;
    --slot.behindHead;
    return head;
}

void FreeListAllocator::cachedFree(void* p)
{
    if (!p)
        return;
    const std::uintptr_t header = headerOf(p);
    ThreadCache& cache = sThreadCache;
    if (cache.owner.load(std::memory_order_relaxed) == this) [[likely]] {
        if (header != 0) [[likely]] {
            CachedBin& slot = cache.bins[reinterpret_cast<Chunk*>(header)->bin];
            const std::uint32_t behind = slot.behindHead;
            if (behind < slot.behindFull) [[likely]] {
                static_cast<FreeBlock*>(p)->next = static_cast<FreeBlock*>(slot.head);
                slot.head = p;
                slot.behindHead = behind + 1;
                return;
            }
        } else {
            // Class 0 (a block of exactly its size) has no room: such blocks take the slow path.
            CachedLarge& slot = cache.large[largeClassOf(p)];
            if (slot.count < slot.capacity) {
                static_cast<FreeBlock*>(p)->next = static_cast<FreeBlock*>(slot.head);
                slot.head = p;
                ++slot.count;
                return;
            }
        }
    }
    cachedFreeSlow(p);
}

void FreeListAllocator::cachedFreeSlow(void* p)
{
    const std::uintptr_t header = headerOf(p);
    if (header == 0 && mParentThreadSafe) {
        cachedFreeLarge(p);
        return;
    }
    ThreadCache& cache = sThreadCache;
    if (header == 0 || (cache.owner.load(std::memory_order_relaxed) != this && !attach(cache))) {
        Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
        FreeListAllocator::free(p);
        return;
    }
    const std::uint32_t bin = reinterpret_cast<Chunk*>(header)->bin;
    CachedBin& slot = cache.bins[bin];
    if (slot.head) {
        // Full: the list becomes the spare, and the spare before it goes back as one batch.
        if (slot.spare) {
            Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
            pushBatch(bin, static_cast<FreeBlock*>(slot.spare), static_cast<FreeBlock*>(cache.spareTails[bin]));
        }
        slot.spare = slot.head;
        cache.spareTails[bin] = slot.bottom;
    }
    slot.restart(static_cast<FreeBlock*>(p));
}

std::uint64_t FreeListAllocator::cachedReleaseUnusedMemory()
{
    ThreadCache& cache = sThreadCache;
    if (cache.owner.load(std::memory_order_relaxed) == this)
        flush(cache);
    Threading::ScopedLock<Threading::SpinLock> hold(*mSharedLock);
    for (std::uint32_t bin = 0; bin < BIN_COUNT; ++bin)
        dissolveBatches(bin);
    return FreeListAllocator::releaseUnusedMemory();
}

template class ThreadSafeAllocWrapper<FreeListAllocator, 4000>;

} // namespace ZELM::Common::Memory
