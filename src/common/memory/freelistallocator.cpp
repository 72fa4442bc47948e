#include "common/memory/freelistallocator.h"

#include <cstddef>

#include "common/debug/assert.h"

namespace ZELM::Common::Memory {

// Layout on a 64-bit platform. The bins and the chunking rule are the 32-bit design's
// (bin = size / 4 + 1, bins 1 to 63, count = 16384 / stride); only the byte arithmetic grows so
// that every payload stays aligned to 16 bytes (alignof(std::max_align_t)):
//  - a block is an 8-byte header word (its chunk, or 0 for a large block) and its payload;
//    payload = max(bin * 4, 8) so it holds the free-list link, stride = round16(payload + 8);
//  - a chunk starts with a 24-byte header (next chunk, block counter, bin, padding), so the
//    payload of its first block sits at offset 32 of a 16-aligned chunk;
//  - a large block is size + 16 bytes: padding, the header word 0, then the payload.
//  bin 1: payload 8, stride 16, 1024 blocks, chunk 16408 bytes; bin 63: payload 252,
//  stride 272, 60 blocks, chunk 16344 bytes.
namespace {
constexpr std::uint32_t HEADER_WORD = sizeof(void*);
constexpr std::uint32_t ALIGNMENT = alignof(std::max_align_t);
constexpr std::uint32_t CHUNK_HEADER = 24;
constexpr std::uint32_t LARGE_HEADER = ALIGNMENT;
constexpr std::uint32_t CHUNK_BUDGET = 16384;

static_assert(ALIGNMENT == 16 && HEADER_WORD == 8, "layout arithmetic assumes a 64-bit platform");
static_assert((CHUNK_HEADER + HEADER_WORD) % ALIGNMENT == 0);

constexpr std::uint32_t roundUp(std::uint32_t value, std::uint32_t to)
{
    return (value + to - 1) / to * to;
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
} // namespace

std::uint32_t FreeListAllocator::payloadSize(std::uint32_t bin)
{
    const std::uint32_t size = bin * 4;
    return size < sizeof(FreeBlock) ? sizeof(FreeBlock) : size;
}

std::uint32_t FreeListAllocator::strideOf(std::uint32_t bin)
{
    return roundUp(payloadSize(bin) + HEADER_WORD, ALIGNMENT);
}

std::uint32_t FreeListAllocator::blockCount(std::uint32_t bin)
{
    return CHUNK_BUDGET / strideOf(bin);
}

std::uint32_t FreeListAllocator::chunkSize(std::uint32_t bin)
{
    return blockCount(bin) * strideOf(bin) + CHUNK_HEADER;
}

FreeListAllocator::FreeListAllocator(const SharedPtr<Allocator>& parent) : Allocator("FreeList"), mParent(parent) {}

FreeListAllocator::~FreeListAllocator()
{
    while (mChunks) {
        Chunk* next = mChunks->next;
        mParent->free(mChunks);
        mChunks = next;
    }
    for (FreeBlock*& head : mBins)
        head = nullptr;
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

void* FreeListAllocator::alloc(std::uint32_t size)
{
    const std::uint32_t bin = binOf(size);
    if (bin >= BIN_COUNT) {
        // Refuse instead of letting size + header wrap around to a tiny block.
        Z_ASSERT(size <= Z_MAX_UINT32 - LARGE_HEADER, "Cannot allocate memory block of size: ", size);
        if (size > Z_MAX_UINT32 - LARGE_HEADER)
            return nullptr;
        void* block = mParent->alloc(size + LARGE_HEADER);
        if (!block)
            return nullptr;
        void* payload = static_cast<char*>(block) + LARGE_HEADER;
        headerOf(payload) = 0;
        return payload;
    }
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
        mParent->free(static_cast<char*>(p) - LARGE_HEADER);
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

} // namespace ZELM::Common::Memory
