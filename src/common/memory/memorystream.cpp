#include "common/memory/memorystream.h"

#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"

namespace ZELM::Common::Memory {

namespace {

// Lengths and positions are kept in 32 bits.
constexpr std::uint64_t kMaxLength = Z_MAX_UINT32;

// Copies of a few bytes, the common case of item-by-item readers and writers, done with fixed
// size moves instead of a call into the C library's general copy.
[[gnu::always_inline]] inline void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count)
{
    if (count > 16 && count <= 32) {
        unsigned char head[16];
        unsigned char tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + count - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + count - 16, tail, 16);
    } else if (count >= 8 && count <= 16) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count < 4) {
        for (std::uint32_t i = 0; i < count; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, count);
    }
}

} // namespace

MemoryStream::MemoryStream(const BasicString<char>& name, std::uint32_t blockSize)
    : mBlocks(getStorageAllocator()), mBlockSize(blockSize), mName(name)
{
    // With no room per block a write could never make progress.
    if (blockSize == 0)
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("Blocksize must be greater 0", "blockSize");
    open();
}

MemoryStream::~MemoryStream()
{
    close();
}

void MemoryStream::open()
{
    // A stream written anew keeps its first block instead of giving it back and taking another.
    if (mBlocks.empty()) {
        mBlocks.reserve(1);
        mBlocks.push_back(static_cast<std::uint8_t*>(allocStorage(mBlockSize)));
    } else {
        while (mBlocks.size() > 1) {
            freeStorage(mBlocks.back());
            mBlocks.pop_back();
        }
    }
    mCurrentBlock = 0;
    mBlockOffset = 0;
    mLastBlockFill = 0;
}

void MemoryStream::close()
{
    for (std::uint8_t* block : mBlocks)
        freeStorage(block);
    mBlocks.clear();
    mCurrentBlock = 0;
    mBlockOffset = 0;
    mLastBlockFill = 0;
}

std::uint64_t MemoryStream::getLength() const
{
    if (mBlocks.empty())
        Exceptions::throwException<Exceptions::InvalidStateException>("Try to get length of a closed MemoryStream");
    return static_cast<std::uint64_t>(mBlocks.size() - 1) * mBlockSize + mLastBlockFill;
}

std::uint64_t MemoryStream::getPosition() const
{
    if (mBlocks.empty())
        Exceptions::throwException<Exceptions::InvalidStateException>("Try to get position of a closed MemoryStream");
    return getOpenPosition();
}

std::uint64_t MemoryStream::read(void* buffer, std::uint64_t count)
{
    if (mBlocks.empty())
        Exceptions::throwException<Exceptions::InvalidStateException>("Try to read from a closed MemoryStream");
    if (count == 0)
        return 0;
    if (!buffer)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "The destination buffer of a read from a MemoryStream cannot be NULL", "dstBuffer");

    auto* out = static_cast<std::uint8_t*>(buffer);
    // Most reads are served by the current block alone; the rest take the block walk.
    if (count > readableInBlock()) [[unlikely]]
        return readAcrossBlocks(out, count);
    copyBytes(out, cursor(), static_cast<std::uint32_t>(count));
    mBlockOffset += static_cast<std::uint32_t>(count);
    return count;
}

std::uint64_t MemoryStream::readAcrossBlocks(std::uint8_t* out, std::uint64_t count)
{
    std::uint64_t remaining = count;
    std::uint32_t taken;
    for (;;) {
        const std::uint32_t available = readableInBlock();
        taken = remaining < available ? static_cast<std::uint32_t>(remaining) : available;
        copyBytes(out, cursor(), taken);
        out += taken;
        remaining -= taken;
        if (remaining == 0 || isLastBlock())
            break;
        ++mCurrentBlock;
        mBlockOffset = 0;
    }
    mBlockOffset += taken;
    return count - remaining;
}

void MemoryStream::write(const void* buffer, std::uint64_t count)
{
    if (mBlocks.empty())
        Exceptions::throwException<Exceptions::InvalidStateException>("Try to write to a closed MemoryStream");
    if (!buffer && count > 0)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "The source buffer of a write to a MemoryStream cannot be NULL", "srcBuffer");
    // Refused before a byte moves, so a too large write loses nothing already in the stream.
    if (count > kMaxLength - getPosition())
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
            "Write leads beyond the largest length of the stream", "count");

    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint32_t space = mBlockSize - mBlockOffset;
        const std::uint32_t taken = remaining < space ? static_cast<std::uint32_t>(remaining) : space;
        copyBytes(cursor(), in, taken);
        in += taken;
        remaining -= taken;
        mBlockOffset += taken;
        if (remaining == 0)
            break;
        if (isLastBlock()) {
            // The last block is full now; recording that first keeps what was written when the
            // next block cannot be had.
            mLastBlockFill = mBlockSize;
            mBlocks.push_back(nullptr);
            try {
                mBlocks.back() = static_cast<std::uint8_t*>(allocStorage(mBlockSize));
            } catch (...) {
                mBlocks.pop_back();
                throw;
            }
            mLastBlockFill = 0;
        }
        ++mCurrentBlock;
        mBlockOffset = 0;
    }
    coverPosition();
}

std::uint64_t MemoryStream::seek(std::int64_t offset, SeekOrigin origin)
{
    // A closed stream has no cursor to set.
    if (mBlocks.empty())
        Exceptions::throwException<Exceptions::InvalidStateException>("Try to seek in a closed MemoryStream");
    const std::int64_t length = static_cast<std::int64_t>(getLength());
    std::int64_t base;
    switch (origin) {
    case SEEKORIGIN_CURRENT:
        base = static_cast<std::int64_t>(getPosition());
        break;
    case SEEKORIGIN_END:
        base = length;
        break;
    case SEEKORIGIN_BEGIN:
        base = 0;
        break;
    default:
        Z_REPORT("Invalid SeekOrigin in origin specified");
        return 0;
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > length)
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("Offset leads out of range of the stream",
                                                                            "offset");

    const auto blockCount = static_cast<std::uint64_t>(mBlocks.size());
    const std::uint64_t block = static_cast<std::uint64_t>(target) / mBlockSize;
    if (block >= blockCount) {
        // The end of a full last block: rest at its end instead of naming a missing block.
        mCurrentBlock = static_cast<std::uint32_t>(blockCount - 1);
        mBlockOffset = mBlockSize;
    } else {
        mCurrentBlock = static_cast<std::uint32_t>(block);
        mBlockOffset = static_cast<std::uint32_t>(static_cast<std::uint64_t>(target) - block * mBlockSize);
    }
    return static_cast<std::uint64_t>(target);
}

} // namespace ZELM::Common::Memory
