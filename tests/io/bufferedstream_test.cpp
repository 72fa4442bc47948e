/*
 * Drives a BufferedStream with a small buffer over a recording stream and compares the exact calls
 * that reach the stream beneath, along with its contents. The logical position and the position
 * beneath drift apart while bytes sit in the buffer, and many cases check how the two are brought
 * together before a seek or a change from reading to writing. Recorded seeks read as offset,
 * origin and resulting position, with origin 1 for SEEKORIGIN_CURRENT and 3 for SEEKORIGIN_BEGIN.
 * Other cases cover closing, ownership and failures, with expected reports registered before the
 * call that causes them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/interface.h"
#include "common/io/bufferedstream.h"
#include "common/memory/memorystream.h"
#include "io/streamtesting.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using IO::BufferedStream;
using IO::Stream;
using ZelmTest::byteRange;
using ZelmTest::RecordingStream;
using Calls = std::vector<std::string>;

namespace {

// A buffer of 4 over the ten bytes 0 to 9.
class BufferedStreamTest : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first and, in TearDown, goes down last, so both streams live
        // and die between the two.
        ZelmTest::LibraryTest::SetUp();
        mBelow = new (Interface::getGlobalAllocator()) RecordingStream(4);
        mBelow->fill(byteRange(10));
        mBuffered = new (Interface::getGlobalAllocator()) BufferedStream(mBelow, 4);
    }
    void TearDown() override
    {
        // Letting go before the delete keeps the destructor from closing mBelow. This also runs
        // after a test that has already released mBuffered, so a repeated call must do no harm.
        if (mBuffered)
            mBuffered->releaseAndClose();
        delete mBuffered;
        delete mBelow;
        ZelmTest::LibraryTest::TearDown();
    }
    std::uint8_t readByte()
    {
        std::uint8_t byte = 0xFF;
        EXPECT_EQ(mBuffered->read(&byte, 1), 1u);
        return byte;
    }

    RecordingStream* mBelow = nullptr;
    BufferedStream* mBuffered = nullptr;
};

TEST_F(BufferedStreamTest, ReadsAheadAndSeeksInsideTheBuffer)
{
    EXPECT_EQ(readByte(), 0);
    EXPECT_EQ(mBelow->calls, (Calls{"read 4 -> 4"}));
    EXPECT_EQ(mBelow->getPosition(), 4u);
    EXPECT_EQ(mBuffered->getPosition(), 1u);

    EXPECT_EQ(mBuffered->seek(2, Stream::SEEKORIGIN_BEGIN), 2u);
    EXPECT_EQ(mBelow->calls.size(), 1u) << "a target in the buffer leaves the stream beneath alone";
    EXPECT_EQ(readByte(), 2);

    // 6 lies outside the buffer. The logical position is 3 but the stream beneath stands at 4, so
    // it is first moved back by 1 and then sought to 6.
    EXPECT_EQ(mBuffered->seek(6, Stream::SEEKORIGIN_BEGIN), 6u);
    EXPECT_EQ(readByte(), 6);
    EXPECT_EQ(mBelow->calls, (Calls{"read 4 -> 4", "seek -1 1 -> 3", "seek 6 3 -> 6", "read 4 -> 4"}));

    // The end of the buffered bytes lies outside the buffer.
    mBelow->calls.clear();
    // After reading byte 6 the logical position is 7 and the stream beneath stands at 10. Stepping
    // back 3 first makes the relative offset 3 count from 7, which gives 10 rather than 13.
    EXPECT_EQ(mBuffered->seek(3, Stream::SEEKORIGIN_CURRENT), 10u);
    EXPECT_EQ(mBelow->calls, (Calls{"seek -3 1 -> 7", "seek 3 1 -> 10"}));
}

TEST_F(BufferedStreamTest, LargeReadIsServedBufferByBuffer)
{
    std::vector<std::uint8_t> out(10);
    EXPECT_EQ(mBuffered->read(out.data(), 10), 10u);
    EXPECT_EQ(out, byteRange(10));
    std::uint8_t extra;
    // The first read stopped once it had its 10 bytes; the end shows up as a further call that
    // returns 0.
    EXPECT_EQ(mBuffered->read(&extra, 1), 0u);
    EXPECT_EQ(mBelow->calls, (Calls{"read 4 -> 4", "read 4 -> 4", "read 4 -> 2", "read 4 -> 0"}));
}

TEST_F(BufferedStreamTest, WriteAfterReadGoesToTheLogicalPosition)
{
    EXPECT_EQ(readByte(), 0);
    const std::uint8_t byte = 0xAB;
    // One byte was consumed but four were fetched, so the stream beneath has to go back 3 before
    // the new byte can land at index 1.
    mBuffered->write(&byte, 1);
    mBuffered->flush();
    EXPECT_EQ(mBelow->calls, (Calls{"read 4 -> 4", "seek -3 1 -> 1", "write 1", "flush"}));
    EXPECT_EQ(mBelow->contents(), (std::vector<std::uint8_t>{0, 0xAB, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(BufferedStreamTest, WritesWaitForAFullBufferOrAFlush)
{
    const auto bytes = byteRange(4, 0x50);
    mBuffered->write(bytes.data(), 3);
    // Switching to writing settles the position even when the offset is 0; the three bytes
    // themselves stay in the buffer.
    EXPECT_EQ(mBelow->calls, (Calls{"seek 0 1 -> 0"}));
    EXPECT_EQ(mBuffered->getPosition(), 3u);
    mBuffered->flush();
    EXPECT_EQ(mBelow->calls, (Calls{"seek 0 1 -> 0", "write 3", "flush"}));

    mBelow->calls.clear();
    // No second seek appears after the flush, and filling all 4 places sends the bytes on without
    // one.
    mBuffered->write(bytes.data(), 4);
    EXPECT_EQ(mBelow->calls, (Calls{"write 4"})) << "a whole buffer goes at once";
    EXPECT_EQ(mBelow->contents(), (std::vector<std::uint8_t>{0x50, 0x51, 0x52, 0x50, 0x51, 0x52, 0x53, 7, 8, 9}));
}

TEST_F(BufferedStreamTest, LengthCountsBytesWaitingToBeWritten)
{
    mBuffered->seek(0, Stream::SEEKORIGIN_END);
    const auto bytes = byteRange(3, 0x60);
    mBuffered->write(bytes.data(), 3);
    EXPECT_EQ(mBuffered->getPosition(), 13u);
    // 10 bytes beneath plus 3 waiting at the end make 13, so seeking -1 from the end gives 12.
    EXPECT_EQ(mBuffered->getLength(), 13u);
    EXPECT_EQ(mBuffered->seek(-1, Stream::SEEKORIGIN_END), 12u);
    EXPECT_EQ(mBelow->getLength(), 10u) << "still waiting in the buffer";
}

TEST_F(BufferedStreamTest, SeekBackInsideTheWriteBufferKeepsLaterWritesInPlace)
{
    const std::uint8_t abc[3] = {0xA0, 0xB0, 0xC0};
    mBuffered->write(abc, 3);
    EXPECT_EQ(mBuffered->seek(1, Stream::SEEKORIGIN_BEGIN), 1u);
    // All three bytes go out, which carries the stream beneath past the logical position 1. The
    // next write must still land at index 1, giving A0 EE C0.
    mBuffered->flush();
    EXPECT_EQ(mBuffered->getPosition(), 1u);
    const std::uint8_t x = 0xEE;
    mBuffered->write(&x, 1);
    // A relative seek out of the buffer counts from the logical position too.
    EXPECT_EQ(mBuffered->seek(-2, Stream::SEEKORIGIN_CURRENT), 0u);
    EXPECT_EQ(mBuffered->seek(5, Stream::SEEKORIGIN_CURRENT), 5u);
    mBuffered->flush();
    EXPECT_EQ(mBelow->contents(), (std::vector<std::uint8_t>{0xA0, 0xEE, 0xC0, 3, 4, 5, 6, 7, 8, 9}));

    // The same within one buffer: write 3, step back, write 1, settle by reading.
    mBuffered->seek(0, Stream::SEEKORIGIN_BEGIN);
    mBuffered->write(abc, 3);
    mBuffered->seek(-2, Stream::SEEKORIGIN_CURRENT);
    mBuffered->write(&x, 1);
    EXPECT_EQ(readByte(), 0xC0);
    EXPECT_EQ(mBuffered->getPosition(), 3u);
}

TEST_F(BufferedStreamTest, UnknownOriginAndNegativeTargetsGoToTheStreamBeneath)
{
    // With bytes 0 to 3 buffered, an unknown origin must not land on position 0 from the buffer.
    EXPECT_EQ(readByte(), 0);
    EXPECT_EQ(readByte(), 1);
    mBelow->calls.clear();
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Invalid SeekOrigin in origin specified"),
                                                "common/memory/memorystream");
    // The stream beneath answers 0 for an origin it does not know, yet the result here is 2, the
    // position it was left at, and reading goes on from there.
    EXPECT_EQ(mBuffered->seek(0, static_cast<Stream::SeekOrigin>(0)), 2u);
    EXPECT_EQ(mBelow->calls, (Calls{"seek -2 1 -> 2", "seek 0 0 -> 0"}))
        << "settled, then judged by the stream beneath";
    EXPECT_EQ(readByte(), 2);

    struct Case
    {
        std::int64_t offset;
        Stream::SeekOrigin origin;
        const char* report;
    };
    // Each case ends by reading one byte, so the order of the rows matters. The second starts at
    // position 4, and INT64_MAX + 4 wraps to -9223372036854775805, the number in its report.
    const Case cases[] = {
        {-1, Stream::SEEKORIGIN_BEGIN,
         "fullPos >= 0\nError Message: Seeked out of the range of the stream, invalid position -1"},
        {INT64_MAX, Stream::SEEKORIGIN_CURRENT,
         "fullPos >= 0\nError Message: Seeked out of the range of the stream, invalid position "
         "-9223372036854775805"},
        {INT64_MIN, Stream::SEEKORIGIN_BEGIN,
         "fullPos >= 0\nError Message: Seeked out of the range of the stream, invalid position "
         "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::uint64_t before = mBuffered->getPosition();
        ZelmTest::AssertRecorder::instance().expect(c.report, "common/io/bufferedstream");
        EXPECT_TRUE(ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] { mBuffered->seek(c.offset, c.origin); }, "ArgumentOutOfRangeException"));
        EXPECT_EQ(mBelow->getPosition(), before);
        EXPECT_EQ(readByte(), static_cast<std::uint8_t>(before));
    }
}

TEST_F(BufferedStreamTest, NullBufferIsRefused)
{
    using Exceptions::ArgumentNullException;
    auto readNull =
        ZelmTest::catchException<ArgumentNullException>([&] { mBuffered->read(nullptr, 1); }, "ArgumentNullException");
    ASSERT_TRUE(readNull);
    EXPECT_STREQ(readNull->getArgumentName().c_str(), "dstBuffer");
    auto writeNull =
        ZelmTest::catchException<ArgumentNullException>([&] { mBuffered->write(nullptr, 1); }, "ArgumentNullException");
    ASSERT_TRUE(writeNull);
    EXPECT_STREQ(writeNull->getArgumentName().c_str(), "srcBuffer");
    // A null buffer is accepted when the count is 0.
    EXPECT_EQ(mBuffered->read(nullptr, 0), 0u);
    mBuffered->write(nullptr, 0);
    EXPECT_EQ(mBelow->contents(), byteRange(10));
}

TEST_F(BufferedStreamTest, ReleaseLeavesTheStreamOpenCloseClosesIt)
{
    const auto bytes = byteRange(3, 0x70);
    mBuffered->write(bytes.data(), 3);
    mBuffered->releaseAndClose();
    // Waiting bytes are written out, but neither a flush nor a close reaches the stream beneath.
    EXPECT_EQ(mBelow->calls, (Calls{"seek 0 1 -> 0", "write 3"}));
    EXPECT_FALSE(mBelow->isClosed());
    EXPECT_TRUE(mBuffered->isClosed());
    EXPECT_FALSE(mBuffered->canRead());

    using Exceptions::InvalidStateException;
    std::uint8_t byte;
    EXPECT_TRUE(
        ZelmTest::catchException<InvalidStateException>([&] { mBuffered->read(&byte, 1); }, "InvalidStateException"));
    EXPECT_TRUE(
        ZelmTest::catchException<InvalidStateException>([&] { mBuffered->getName(); }, "InvalidStateException"));
    EXPECT_TRUE(ZelmTest::catchException<InvalidStateException>([&] { mBuffered->seek(0, Stream::SEEKORIGIN_BEGIN); },
                                                                "InvalidStateException"));
    mBuffered->close();

    // A second wrapper over the same stream shows that it is still usable after the release.
    BufferedStream closing(mBelow, 4);
    closing.write(bytes.data(), 1);
    closing.close();
    EXPECT_TRUE(mBelow->isClosed());
    EXPECT_EQ(mBelow->calls.back(), "close");
}

TEST_F(BufferedStreamTest, DestructorClosesAndAnOwnedStreamDiesWithTheLastReference)
{
    {
        BufferedStream scoped(mBelow, 4);
    }
    EXPECT_TRUE(mBelow->isClosed()) << "destroying closes even a stream it does not own";

    auto* memory = new (Interface::getGlobalAllocator()) Memory::MemoryStream("owned", 8);
    BufferedStream::StreamOwner owner(memory);
    auto* buffered = new (Interface::getGlobalAllocator()) BufferedStream(owner, 8);
    // One reference is held here and one inside buffered. After owner.reset() the latter is the
    // last, so the delete has to write the waiting bytes before the memory stream goes.
    EXPECT_EQ(owner.getReferenceCount(), 2u);
    const auto bytes = byteRange(5);
    buffered->write(bytes.data(), 5);
    EXPECT_STREQ(buffered->getName().c_str(), "owned");
    owner.reset();
    delete buffered; // writes the 5 bytes, closes and deletes the memory stream
}

TEST_F(BufferedStreamTest, FailureOfTheLastWriteInTheDestructorIsReported)
{
    auto* below = new (Interface::getGlobalAllocator()) Memory::MemoryStream("below", 8);
    {
        BufferedStream buffered(below, 8);
        buffered.write("abc", 3);
        below->close(); // the waiting bytes can no longer go anywhere
        // Registered inside the block because the destructor runs at its closing brace. The
        // failure comes out as a report, not as an exception.
        ZelmTest::AssertRecorder::instance().expect(
            ZelmTest::reportText("Buffered bytes could not be written while the stream was destroyed"),
            "common/io/bufferedstream");
    }
    delete below;
}

TEST(BufferedStream, RefusesBufferSizeZero)
{
    // There is no fixture here, so the library is started and closed by hand; the inner block ends
    // below and caught before it closes.
    ZELM::Common::Interface::initLibrary();
    {
        Memory::MemoryStream below("below", 4);
        ZelmTest::AssertRecorder::instance().expect("mBufferSize > 0\nError Message: Buffersize must be greater 0",
                                                    "common/io/bufferedstream");
        auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] { BufferedStream buffered(&below, 0); }, "ArgumentOutOfRangeException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getArgumentName().c_str(), "bufferSize");
        EXPECT_FALSE(below.isClosed());
    }
    ZELM::Common::Interface::closeLibrary();
}

} // namespace
