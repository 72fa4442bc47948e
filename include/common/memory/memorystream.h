// A growable stream held in memory, in equal blocks that never move once written: the stream
// every message is built and received in.
#pragma once

#include <cstdint>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/string.h"

namespace ZELM::Common::Memory {

// Holds less than 4 GiB. Readable, writable and seekable while open; blocks come from the
// allocator the stream was placed on.
class ZELM_COMMON_API MemoryStream : public IO::Stream
{
public:
    // Open and empty with one block. A block size of 0 throws ArgumentOutOfRangeException.
    MemoryStream(const BasicString<char>& name, std::uint32_t blockSize);
    ~MemoryStream() override;

    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Drops all content and starts again with one empty block; also reopens a closed stream.
    void open();

    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return true; }
    // Closed exactly while no block is held; the stream's own checks test that directly.
    bool isClosed() const override { return mBlocks.empty(); }

    // Both throw InvalidStateException when closed.
    std::uint64_t getLength() const override;
    std::uint64_t getPosition() const override;
    // Answers also while closed.
    const BasicString<char>& getName() const override { return mName; }

    // Both throw ArgumentNullException for a null buffer with a count above 0.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    // Throws ArgumentOutOfRangeException, writing nothing, when the stream would pass 4 GiB.
    void write(const void* buffer, std::uint64_t count) override;
    // The end is a valid target, one byte beyond it is not (ArgumentOutOfRangeException).
    // An unknown origin is reported and gives 0 without moving; a closed stream throws.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    void flush() override {}
    void close() override;

    // The bytes from the position to the end of the current block, for readers that take many
    // small items: available is 0 when closed or at a block's end (read() then goes on).
    // skipInBlock moves the position over count of those bytes, count <= available.
    const std::uint8_t* inBlock(std::uint32_t& available) const
    {
        // A closed stream holds no block, so its cursor names none.
        const std::size_t blocks = mBlocks.size();
        if (mCurrentBlock >= blocks) {
            available = 0;
            return nullptr;
        }
        available = (mCurrentBlock + 1 == blocks ? mLastBlockFill : mBlockSize) - mBlockOffset;
        return mBlocks.data()[mCurrentBlock] + mBlockOffset;
    }
    void skipInBlock(std::uint32_t count) { mBlockOffset += count; }
    // getPosition without the virtual call and its closed check, for such readers: only while
    // the stream is open.
    std::uint64_t getOpenPosition() const
    {
        return static_cast<std::uint64_t>(mCurrentBlock) * mBlockSize + mBlockOffset;
    }
    // Room for count bytes at the position when they fit in the current block and the stream's
    // bound: the position moves behind them, and the caller writes them there at once. nullptr,
    // changing nothing, otherwise (write() then takes the bytes).
    std::uint8_t* claimInBlock(std::uint32_t count)
    {
        const std::size_t blocks = mBlocks.size();
        const std::uint32_t offset = mBlockOffset;
        if (mCurrentBlock >= blocks || count > mBlockSize - offset)
            return nullptr;
        if (static_cast<std::uint64_t>(mCurrentBlock) * mBlockSize + offset + count > 0xFFFFFFFFu)
            return nullptr;
        const std::uint32_t end = offset + count;
        mBlockOffset = end;
        if (mCurrentBlock + 1 == blocks && end > mLastBlockFill)
            mLastBlockFill = end;
        std::uint8_t* const at = mBlocks.data()[mCurrentBlock] + offset;
        // Every block held is a block of memory: callers need not test the result again.
        if (!at)
            __builtin_unreachable();
        return at;
    }

    // Room from the position to the end of its block, for a writer that fills some of it in
    // place and then takes what it filled with claimInBlock: available is 0 when closed or at a
    // block's end (write() then adds the next block).
    std::uint8_t* roomInBlock(std::uint32_t& available)
    {
        if (mBlocks.empty()) {
            available = 0;
            return nullptr;
        }
        available = mBlockSize - mBlockOffset;
        return cursor();
    }

private:
    bool isLastBlock() const { return mCurrentBlock + 1 == mBlocks.size(); }
    // The byte at the position, in the current block (which must be held).
    std::uint8_t* cursor() const { return mBlocks[mCurrentBlock] + mBlockOffset; }
    // The written bytes from the position to the end of the current block.
    std::uint32_t readableInBlock() const { return (isLastBlock() ? mLastBlockFill : mBlockSize) - mBlockOffset; }
    // After a write: a position past the last block's fill extends the stream to it.
    void coverPosition()
    {
        if (isLastBlock() && mBlockOffset > mLastBlockFill)
            mLastBlockFill = mBlockOffset;
    }
    // A read that does not end in the current block.
    std::uint64_t readAcrossBlocks(std::uint8_t* out, std::uint64_t count);

    Container::Vector<std::uint8_t*> mBlocks;
    std::uint32_t mBlockSize;
    std::uint32_t mCurrentBlock = 0;
    // May equal mBlockSize: the cursor rests at the very end of its block.
    std::uint32_t mBlockOffset = 0;
    std::uint32_t mLastBlockFill = 0;
    BasicString<char> mName;
};

} // namespace ZELM::Common::Memory
