/*
 * Presents the bytes of another stream between a start and an end as a read-only stream of their
 * own. The current position is kept as an absolute position in the full stream, and seek returns
 * it relative to the section's start. Reads stop at the section's end and seeks beyond either
 * bound throw, so a section cannot reach its neighbours' bytes.
 */
#include "common/io/sectionedstream.h"

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"

namespace ZELM::Common::IO {

SectionedStream::SectionedStream(const BasicString<char>& name, Stream* fullStream, std::uint64_t sectionStart,
                                 std::uint64_t sectionEnd, bool exclusiveAccess)
    : mName(name), mFullStream(fullStream), mSectionStart(sectionStart), mSectionEnd(sectionEnd),
      mCurrentPosition(sectionStart), mExclusiveAccess(exclusiveAccess)
{
}

SectionedStream::~SectionedStream() = default;

bool SectionedStream::canRead() const
{
    return mFullStream && mFullStream->canRead();
}

bool SectionedStream::canSeek() const
{
    return mFullStream && mFullStream->canSeek();
}

bool SectionedStream::isClosed() const
{
    return !mFullStream || mFullStream->isClosed();
}

std::uint64_t SectionedStream::read(void* buffer, std::uint64_t count)
{
    Z_ASSERT(mFullStream, "Stream Closed");
    if (!mFullStream)
        return 0;
    // Exclusive mode trusts the full stream's position, but only once it has been put there:
    // before that it may stand anywhere.
    if (!mExclusiveAccess || !mFullStreamPlaced) {
        // Without exclusive access, other users of the full stream may have moved it since the
        // last read, so it is put back each time.
        mFullStream->seek(static_cast<std::int64_t>(mCurrentPosition), SEEKORIGIN_BEGIN);
        mFullStreamPlaced = true;
    }
    // In a section from 100 to 150 with the position at 130, a request for 50 bytes is cut to 20;
    // at 150 it becomes 0.
    const std::uint64_t left = mSectionEnd - mCurrentPosition;
    const std::uint64_t wanted = count < left ? count : left;
    std::uint64_t got = mFullStream->read(buffer, wanted);
    // A full stream that claims more than asked must not carry the position past the section.
    if (got > wanted)
        got = wanted;
    mCurrentPosition += got;
    return got;
}

void SectionedStream::write(const void*, std::uint64_t)
{
    Z_REPORT("Write not supported in SectionedStream");
}

std::uint64_t SectionedStream::seek(std::int64_t offset, SeekOrigin origin)
{
    std::uint64_t base;
    switch (origin) {
    case SEEKORIGIN_CURRENT:
        base = mCurrentPosition;
        break;
    case SEEKORIGIN_END:
        base = mSectionEnd;
        break;
    case SEEKORIGIN_BEGIN:
        base = mSectionStart;
        break;
    default:
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("Unknown SeekOrigin specified", "origin");
    }
    std::int64_t target;
    // The end itself is a valid target. With bounds 100 and 150, offset -20 from the end gives 130
    // and returns 30, while 10 gives 160 and throws before the position changes.
    if (__builtin_add_overflow(static_cast<std::int64_t>(base), offset, &target) ||
        target < static_cast<std::int64_t>(mSectionStart) || target > static_cast<std::int64_t>(mSectionEnd))
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("Seeks out of the range of the stream",
                                                                            "offset");
    mCurrentPosition = static_cast<std::uint64_t>(target);
    // Exclusive reads do not seek again, so the full stream has to move along here.
    if (mFullStream) {
        mFullStream->seek(target, SEEKORIGIN_BEGIN);
        mFullStreamPlaced = true;
    }
    return mCurrentPosition - mSectionStart;
}

} // namespace ZELM::Common::IO
