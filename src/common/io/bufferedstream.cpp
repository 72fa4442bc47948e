/*
 * Puts one fixed-size buffer in front of another Stream, so that many small reads or writes become
 * few large ones. The buffer serves both directions: mReadMode tells whether it holds bytes
 * fetched ahead or bytes waiting to be written, mBufferPos is the next byte and mBufferFill the
 * end of the valid ones. In read mode the stream beneath stands at the end of the buffer, in write
 * mode at its start. Changing direction, flushing, closing and seeks that leave the buffer go
 * through clearBuffer(), which brings both positions together again.
 */
#include "common/io/bufferedstream.h"

#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"

namespace ZELM::Common::IO {

namespace {

[[noreturn]] void refuseBufferSize()
{
    // Without room in the buffer, reads and writes could never make progress.
    Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("Buffersize must be greater 0", "bufferSize");
}

} // namespace

// The raw pointer is not deleted here, but close() and the destructor do close the stream, so it
// must stay alive until then or until releaseAndClose().
BufferedStream::BufferedStream(Stream* stream, std::uint32_t bufferSize) : mStream(stream), mBufferSize(bufferSize)
{
    Z_ASSERT(mBufferSize > 0, "Buffersize must be greater 0");
    if (mBufferSize == 0)
        refuseBufferSize();
    mBuffer = static_cast<std::uint8_t*>(allocStorage(mBufferSize));
}

BufferedStream::BufferedStream(const StreamOwner& stream, std::uint32_t bufferSize)
    : mStream(stream.get()), mStreamOwner(stream), mBufferSize(bufferSize)
{
    Z_ASSERT(mBufferSize > 0, "Buffersize must be greater 0");
    if (mBufferSize == 0)
        refuseBufferSize();
    mBuffer = static_cast<std::uint8_t*>(allocStorage(mBufferSize));
}

BufferedStream::~BufferedStream()
{
    // An exception that leaves a destructor ends the program, so one from the last write is dealt
    // with here. Exceptions are thrown as pointers, hence the delete.
    try {
        close();
    } catch (Exceptions::Exception* exception) {
        delete exception;
        Z_REPORT("Buffered bytes could not be written while the stream was destroyed");
        // The stream beneath is let go unclosed rather than leaving it half-settled.
        mStream = nullptr;
    }
    freeStorage(mBuffer);
}

void BufferedStream::checkAttached() const
{
    if (!mStream)
        Exceptions::throwException<Exceptions::InvalidStateException>("BufferedStream: The stream is closed");
}

// Position, in the stream beneath, of the buffer's first byte. Reading has moved that stream past
// the buffered bytes: at 500 with 100 fetched, the buffer starts at 400. Waiting writes have not
// moved it yet.
std::uint64_t BufferedStream::bufferStart() const
{
    const std::uint64_t underlying = mStream->getPosition();
    return mReadMode ? underlying - mBufferFill : underlying;
}

bool BufferedStream::canRead() const
{
    return mStream && mStream->canRead();
}

bool BufferedStream::canWrite() const
{
    return mStream && mStream->canWrite();
}

bool BufferedStream::canSeek() const
{
    return mStream && mStream->canSeek();
}

bool BufferedStream::isClosed() const
{
    return !mStream || mStream->isClosed();
}

std::uint64_t BufferedStream::getLength() const
{
    checkAttached();
    const std::uint64_t length = mStream->getLength();
    if (mReadMode || mBufferFill == 0)
        return length;
    // Waiting bytes may reach past the current end: with a length of 10, the stream beneath at 8
    // and 5 bytes waiting, the answer is 13.
    const std::uint64_t bufferedEnd = mStream->getPosition() + mBufferFill;
    return bufferedEnd > length ? bufferedEnd : length;
}

std::uint64_t BufferedStream::getPosition() const
{
    checkAttached();
    return bufferStart() + mBufferPos;
}

const BasicString<char>& BufferedStream::getName() const
{
    checkAttached();
    return mStream->getName();
}

std::uint64_t BufferedStream::read(void* buffer, std::uint64_t count)
{
    checkAttached();
    if (!buffer && count > 0)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "BufferedStream: The destination buffer in a read cannot be NULL.", "dstBuffer");
    if (!mReadMode) {
        clearBuffer();
        mReadMode = true;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        // Refills only once the buffer is used up. A fill of 0 is taken as the end of the data, so
        // the caller gets a smaller count than it asked for.
        if (mBufferPos == mBufferFill) {
            const std::uint64_t got = mStream->read(mBuffer, mBufferSize);
            // A stream beneath that claims more than asked cannot have put it in the buffer.
            mBufferFill = got < mBufferSize ? static_cast<std::uint32_t>(got) : mBufferSize;
            mBufferPos = 0;
            if (mBufferFill == 0)
                break;
        }
        const std::uint32_t inBuffer = mBufferFill - mBufferPos;
        const std::uint32_t taken = remaining < inBuffer ? static_cast<std::uint32_t>(remaining) : inBuffer;
        std::memcpy(out, mBuffer + mBufferPos, taken);
        out += taken;
        mBufferPos += taken;
        remaining -= taken;
    }
    return count - remaining;
}

void BufferedStream::write(const void* buffer, std::uint64_t count)
{
    checkAttached();
    if (!buffer && count > 0)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "BufferedStream: The source buffer in a write cannot be NULL.", "srcBuffer");
    if (mReadMode) {
        clearBuffer();
        mReadMode = false;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint32_t space = mBufferSize - mBufferPos;
        const std::uint32_t taken = remaining < space ? static_cast<std::uint32_t>(remaining) : space;
        std::memcpy(mBuffer + mBufferPos, in, taken);
        in += taken;
        mBufferPos += taken;
        remaining -= taken;
        // After a seek back into waiting bytes, writing over them must not shorten the fill, or
        // the bytes behind them would be lost.
        if (mBufferPos > mBufferFill)
            mBufferFill = mBufferPos;
        if (mBufferPos == mBufferSize) {
            mStream->write(mBuffer, mBufferSize);
            mBufferPos = 0;
            mBufferFill = 0;
        }
    }
}

std::uint64_t BufferedStream::seek(std::int64_t offset, SeekOrigin origin)
{
    checkAttached();
    // The sum wraps rather than overflows: a target beyond the range shows up as a negative
    // position, which is reported and left to the stream beneath to refuse.
    bool knownOrigin = true;
    std::uint64_t base = 0;
    switch (origin) {
    case SEEKORIGIN_CURRENT:
        base = getPosition();
        break;
    case SEEKORIGIN_END:
        base = getLength();
        break;
    case SEEKORIGIN_BEGIN:
        break;
    default:
        knownOrigin = false;
        break;
    }
    const std::int64_t fullPos = knownOrigin ? static_cast<std::int64_t>(base + static_cast<std::uint64_t>(offset)) : 0;
    Z_ASSERT(fullPos >= 0, "Seeked out of the range of the stream, invalid position ", fullPos);

    // An unknown origin is never served from the buffer: the stream beneath judges it.
    const std::uint64_t start = bufferStart();
    // Only the position moves while the target lies in the buffer: with a start of 100 and a fill
    // of 16, 110 gives mBufferPos 10, while 116 is just outside and goes to the stream beneath.
    if (knownOrigin && fullPos >= 0 && static_cast<std::uint64_t>(fullPos) >= start &&
        static_cast<std::uint64_t>(fullPos) - start < mBufferFill) {
        mBufferPos = static_cast<std::uint32_t>(static_cast<std::uint64_t>(fullPos) - start);
    } else {
        // This comes first because a relative seek counts from the position of the stream beneath,
        // and one from the end needs the waiting bytes written.
        clearBuffer();
        mStream->seek(offset, origin);
    }
    return getPosition();
}

void BufferedStream::flush()
{
    checkAttached();
    clearBuffer();
    mStream->flush();
}

void BufferedStream::close()
{
    if (!mStream)
        return;
    clearBuffer();
    mStream->close();
    mStream = nullptr;
    mStreamOwner.reset();
}

void BufferedStream::clearBuffer()
{
    checkAttached();
    // Bytes fetched but not consumed are given back by seeking: with a fill of 8 and 3 consumed,
    // the stream beneath goes back by 5.
    if (mReadMode) {
        mStream->seek(static_cast<std::int64_t>(mBufferPos) - static_cast<std::int64_t>(mBufferFill),
                      SEEKORIGIN_CURRENT);
    } else if (mBufferFill > 0) {
        mStream->write(mBuffer, mBufferFill);
        // After a seek back inside the buffer the logical position lies before the end of what
        // was just written; later writes and relative seeks must count from there.
        if (mBufferPos < mBufferFill)
            mStream->seek(static_cast<std::int64_t>(mBufferPos) - static_cast<std::int64_t>(mBufferFill),
                          SEEKORIGIN_CURRENT);
    }
    mBufferPos = 0;
    mBufferFill = 0;
}

// Writes out what waits and detaches, but unlike close() does not close the stream beneath.
void BufferedStream::releaseAndClose()
{
    if (!mStream)
        return;
    clearBuffer();
    mStream = nullptr;
    mStreamOwner.reset();
}

} // namespace ZELM::Common::IO
