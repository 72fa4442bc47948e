// Size-class allocator for the library's many small blocks: chunks of about 16 KiB from a
// parent, cut into equal blocks per size class, free blocks kept on per-class lists.
#pragma once

#include <cstdint>

#include "common/memory/allocator.h"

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

private:
    struct Chunk;
    struct FreeBlock;

    bool refill(std::uint32_t bin);

    FreeBlock* mBins[BIN_COUNT] = {};
    Chunk* mChunks = nullptr;
    SharedPtr<Allocator> mParent;
};

} // namespace ZELM::Common::Memory
