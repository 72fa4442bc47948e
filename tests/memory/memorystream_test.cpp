/*
 * Checks a memory stream that stores its bytes in fixed-size blocks, using tiny blocks (mostly 4
 * bytes) so that a few bytes already cross a block boundary. A test writes, seeks and reads
 * through the stream's own calls and compares length, position and content with known bytes. Two
 * tests put the stream on a tracking allocator to see when blocks are taken, what a failed
 * allocation leaves behind and whether everything is given back. The last test replays random
 * operations on the stream and on a plain vector and compares them after each step. The fixture
 * adds a helper that reads back the whole content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/memory/memorystream.h"
#include "io/streamtesting.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using IO::Stream;
using Memory::MemoryStream;
using ZelmTest::byteRange;

namespace {

class MemoryStreamTest : public ZelmTest::LibraryTest
{
protected:
    // Sizes the result from the stream's length, rewinds and reads it in one call. The caller's
    // position is lost: afterwards the stream stands at its end, so a test that goes on must seek
    // first.
    std::vector<std::uint8_t> readAll(MemoryStream& stream)
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.getLength()));
        stream.seek(0, Stream::SEEKORIGIN_BEGIN);
        EXPECT_EQ(stream.read(bytes.data(), bytes.size()), bytes.size());
        return bytes;
    }
};

TEST_F(MemoryStreamTest, NewStreamIsOpenAndEmpty)
{
    MemoryStream stream("stream", 4);
    EXPECT_FALSE(stream.isClosed());
    EXPECT_EQ(stream.getLength(), 0u);
    EXPECT_EQ(stream.getPosition(), 0u);
    EXPECT_STREQ(stream.getName().c_str(), "stream");
    std::uint8_t buffer[10];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
}

TEST_F(MemoryStreamTest, GrowsOneBlockAtATimeOnItsAllocator)
{
    auto* tracking = new ZelmTest::TrackingAllocator();
    // The shared pointer owns the allocator, and the raw pointer stays usable for inspection until
    // the test ends.
    SharedPtr<Memory::Allocator> allocator(tracking);
    auto* stream = new (allocator) MemoryStream("stream", 4);
    // Counts only requests of exactly 4 bytes, the block size chosen above, so requests of another
    // size, such as for the stream object, do not disturb the number.
    auto blocksTaken = [&] {
        const std::vector<std::uint32_t> sizes = tracking->sizes();
        return std::count(sizes.begin(), sizes.end(), 4u);
    };
    EXPECT_EQ(blocksTaken(), 1);

    const auto bytes = byteRange(5, 1);
    stream->write(bytes.data(), 4);
    EXPECT_EQ(stream->getPosition(), 4u);
    EXPECT_EQ(stream->getLength(), 4u);
    EXPECT_EQ(blocksTaken(), 1) << "filling the block exactly takes no new one";
    // The fifth byte finds the first block full, so this write has to take the second one.
    stream->write(bytes.data() + 4, 1);
    EXPECT_EQ(stream->getLength(), 5u);
    EXPECT_EQ(blocksTaken(), 2);

    // Reading and seeking never allocate.
    const auto sizesBefore = tracking->sizes().size();
    std::uint8_t out[8];
    stream->seek(0, Stream::SEEKORIGIN_BEGIN);
    EXPECT_EQ(stream->read(out, 8), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), bytes);
    EXPECT_EQ(tracking->sizes().size(), sizesBefore);

    // The stream must go before live() is read. The allocator itself outlives it through the
    // shared pointer.
    delete stream;
    EXPECT_EQ(tracking->live(), 0) << "blocks, block list and the stream itself go back";
}

TEST_F(MemoryStreamTest, OverwritesInPlaceAndExtendsOnlyPastTheEnd)
{
    MemoryStream stream("stream", 4);
    const std::uint8_t first[3] = {10, 11, 12};
    const std::uint8_t second[5] = {21, 22, 23, 24, 25};
    stream.write(first, 3);
    EXPECT_EQ(stream.seek(1, Stream::SEEKORIGIN_BEGIN), 1u);
    // Starting at 1, the first two bytes replace 11 and 12 and the other three extend the stream,
    // so the length becomes 1 + 5 = 6. The write also crosses the block boundary at offset 4.
    stream.write(second, 5);
    EXPECT_EQ(stream.getLength(), 6u);
    EXPECT_EQ(readAll(stream), (std::vector<std::uint8_t>{10, 21, 22, 23, 24, 25}));

    // Overwriting inside leaves the length alone.
    stream.seek(2, Stream::SEEKORIGIN_BEGIN);
    stream.write(first, 2);
    EXPECT_EQ(stream.getLength(), 6u);
    EXPECT_EQ(readAll(stream), (std::vector<std::uint8_t>{10, 21, 10, 11, 24, 25}));
}

TEST_F(MemoryStreamTest, ReadsAcrossBlocksUntilTheEnd)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(10);
    stream.write(bytes.data(), bytes.size());
    stream.seek(0, Stream::SEEKORIGIN_BEGIN);
    std::uint8_t out[4];
    std::vector<std::uint8_t> seen;
    // Ten bytes read four at a time give 4, 4 and 2, and then 0 at the end. A short read is not an
    // error.
    for (std::uint64_t expected : {4u, 4u, 2u, 0u}) {
        const std::uint64_t got = stream.read(out, 4);
        EXPECT_EQ(got, expected);
        // Only the first got bytes are taken, because the rest of out still holds bytes of the
        // read before.
        seen.insert(seen.end(), out, out + got);
    }
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(stream.getPosition(), 10u);
}

TEST_F(MemoryStreamTest, EndOfAFullLastBlockIsAValidPosition)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(9);
    // Eight bytes fill two blocks exactly, so position 8 lies behind the last block with no byte
    // there. Reading must give 0, and the next write must continue in a third block.
    stream.write(bytes.data(), 8);
    EXPECT_EQ(stream.seek(0, Stream::SEEKORIGIN_END), 8u);
    std::uint8_t out[4];
    EXPECT_EQ(stream.read(out, 4), 0u);
    stream.write(bytes.data() + 8, 1);
    EXPECT_EQ(stream.getLength(), 9u);
    EXPECT_EQ(readAll(stream), bytes);

    // Seeking exactly to a block boundary from each origin lands on the same byte.
    const Stream::SeekOrigin origins[] = {Stream::SEEKORIGIN_BEGIN, Stream::SEEKORIGIN_END, Stream::SEEKORIGIN_CURRENT};
    // With a length of 9, each pair leads to offset 4: 0 + 4, 9 - 5, and 4 + 0 after the extra
    // seek for the current origin.
    const std::int64_t offsets[] = {4, -5, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (origins[i] == Stream::SEEKORIGIN_CURRENT)
            stream.seek(4, Stream::SEEKORIGIN_BEGIN);
        EXPECT_EQ(stream.seek(offsets[i], origins[i]), 4u);
        // Starts with a value other than the expected 4, so a read that stores nothing is noticed.
        std::uint8_t byte = 0xFF;
        EXPECT_EQ(stream.read(&byte, 1), 1u);
        EXPECT_EQ(byte, 4);
    }
}

TEST_F(MemoryStreamTest, SeekOutOfRangeThrowsAndKeepsThePosition)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(6);
    stream.write(bytes.data(), bytes.size());
    stream.seek(3, Stream::SEEKORIGIN_BEGIN);
    // With length 6 and position 3 the targets are 7, -1, 7 and -1, each just one step outside the
    // valid range 0 to 6. The last case would overflow a signed 64-bit sum of length and offset,
    // so it also checks that the range test does not wrap.
    struct Case
    {
        std::int64_t offset;
        Stream::SeekOrigin origin;
    } cases[] = {{1, Stream::SEEKORIGIN_END},
                 {-1, Stream::SEEKORIGIN_BEGIN},
                 {4, Stream::SEEKORIGIN_CURRENT},
                 {-4, Stream::SEEKORIGIN_CURRENT},
                 {INT64_MAX, Stream::SEEKORIGIN_END}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] { stream.seek(c.offset, c.origin); }, "ArgumentOutOfRangeException");
        // Has to be an ASSERT, since the next lines dereference the caught exception.
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getMessage().c_str(), "Offset leads out of range of the stream");
        EXPECT_STREQ(caught->getArgumentName().c_str(), "offset");
        EXPECT_EQ(stream.getPosition(), 3u);
    }
}

TEST_F(MemoryStreamTest, UnknownOriginIsReportedAndDoesNotMove)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(6);
    stream.write(bytes.data(), bytes.size());
    // The expected report is registered before the seek that raises it.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Invalid SeekOrigin in origin specified"),
                                                "common/memory/memorystream");
    // The returned 0 does not mean the start of the stream here: the position stays at 6, as the
    // next line checks.
    EXPECT_EQ(stream.seek(2, static_cast<Stream::SeekOrigin>(0)), 0u);
    EXPECT_EQ(stream.getPosition(), 6u);
}

TEST_F(MemoryStreamTest, ClosedStreamRefusesAccessAndOpenStartsAgain)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(6);
    stream.write(bytes.data(), bytes.size());
    stream.close();
    EXPECT_TRUE(stream.isClosed());
    EXPECT_TRUE(stream.canRead());
    EXPECT_STREQ(stream.getName().c_str(), "stream");
    std::uint8_t out[4];
    using Exceptions::InvalidStateException;
    ZT_EXPECT_THROW_MSG(stream.getLength(), InvalidStateException, "InvalidStateException",
                        "Try to get length of a closed MemoryStream");
    ZT_EXPECT_THROW_MSG(stream.read(out, 4), InvalidStateException, "InvalidStateException",
                        "Try to read from a closed MemoryStream");
    ZT_EXPECT_THROW_MSG(stream.write(out, 4), InvalidStateException, "InvalidStateException",
                        "Try to write to a closed MemoryStream");
    EXPECT_TRUE(
        ZelmTest::catchException<InvalidStateException>([&] { stream.getPosition(); }, "InvalidStateException"));
    EXPECT_TRUE(ZelmTest::catchException<InvalidStateException>([&] { stream.seek(0, Stream::SEEKORIGIN_BEGIN); },
                                                                "InvalidStateException"));
    // Closing a closed stream is allowed and does not throw, unlike the accesses above.
    stream.close();

    stream.open();
    EXPECT_FALSE(stream.isClosed());
    EXPECT_EQ(stream.getLength(), 0u);
    stream.write(bytes.data(), 2);
    EXPECT_EQ(stream.getLength(), 2u);
    // open on an open stream also discards the content, of every block.
    stream.write(bytes.data(), bytes.size());
    // At this point the stream holds 2 + 6 = 8 bytes, which is two full blocks, so more than the
    // first block has to be dropped.
    stream.open();
    EXPECT_EQ(stream.getLength(), 0u);
    EXPECT_EQ(stream.read(out, 4), 0u);
    // Five bytes need a second block again, so a wrong block list left by open would show in the
    // bytes read back.
    const std::uint8_t fresh[5] = {9, 8, 7, 6, 5};
    stream.write(fresh, 5);
    ASSERT_EQ(stream.seek(0, Stream::SEEKORIGIN_BEGIN), 0u);
    std::uint8_t back[5] = {};
    EXPECT_EQ(stream.read(back, 5), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 5), std::vector<std::uint8_t>(fresh, fresh + 5));
    EXPECT_EQ(stream.getLength(), 5u);
}

TEST_F(MemoryStreamTest, RefusesBlockSizeZeroAndWritesBeyondFourGiB)
{
    auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
        [] { MemoryStream stream("stream", 0); }, "ArgumentOutOfRangeException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getArgumentName().c_str(), "blockSize");

    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(3);
    stream.write(bytes.data(), 3);
    // The count is refused before any byte moves, so the small buffer is never overrun.
    for (std::uint64_t count : {0x100000000ull + 1, 0xFFFFFFFFull - 2}) {
        // The first count would shrink to 1 if cut to 32 bits. The second fits into 32 bits by
        // itself, but added to position 3 it gives exactly 0x100000000, one more than 32 bits can
        // hold. So both the count and the resulting end have to be checked without wrapping.
        SCOPED_TRACE(count);
        EXPECT_TRUE(ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] { stream.write(bytes.data(), count); }, "ArgumentOutOfRangeException"));
        EXPECT_EQ(stream.getLength(), 3u);
        EXPECT_EQ(stream.getPosition(), 3u);
    }
}

TEST_F(MemoryStreamTest, NullBufferIsRefusedAndChangesNothing)
{
    MemoryStream stream("stream", 4);
    const auto bytes = byteRange(6);
    stream.write(bytes.data(), bytes.size());
    stream.seek(1, Stream::SEEKORIGIN_BEGIN);
    using Exceptions::ArgumentNullException;
    // Null is refused only together with a count above zero, and the exception names the parameter
    // at fault.
    auto readNull =
        ZelmTest::catchException<ArgumentNullException>([&] { stream.read(nullptr, 3); }, "ArgumentNullException");
    ASSERT_TRUE(readNull);
    EXPECT_STREQ(readNull->getArgumentName().c_str(), "dstBuffer");
    auto writeNull =
        ZelmTest::catchException<ArgumentNullException>([&] { stream.write(nullptr, 3); }, "ArgumentNullException");
    ASSERT_TRUE(writeNull);
    EXPECT_STREQ(writeNull->getArgumentName().c_str(), "srcBuffer");
    // An empty range may come without a buffer.
    EXPECT_EQ(stream.read(nullptr, 0), 0u);
    stream.write(nullptr, 0);
    // Still 1 after two refused calls and two empty ones, so none of the four moved the position.
    EXPECT_EQ(stream.getPosition(), 1u);
    EXPECT_EQ(readAll(stream), bytes);
}

TEST_F(MemoryStreamTest, AllocatorFailureKeepsWhatWasWritten)
{
    auto* tracking = new ZelmTest::TrackingAllocator();
    SharedPtr<Memory::Allocator> allocator(tracking);
    auto* stream = new (allocator) MemoryStream("stream", 4);
    const auto bytes = byteRange(10, 1);
    stream->write(bytes.data(), 2);
    // Set only after the first write, so the first block already exists and has two free bytes
    // left.
    tracking->setFailing(true);
    bool threw = false;
    try {
        // Two of the eight bytes fit into the first block, then the request for a second block
        // fails. The write is not undone: the length ends at 2 + 2 = 4, and the caller can learn
        // from the position how far it got.
        stream->write(bytes.data() + 2, 8);
    } catch (Exceptions::Exception* exception) {
        threw = true;
        // The library throws exceptions by pointer, so the handler that catches one has to delete
        // it.
        delete exception;
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    tracking->setFailing(false);
    EXPECT_EQ(stream->getLength(), 4u) << "the first block was filled before the second failed";
    EXPECT_EQ(stream->getPosition(), 4u);
    // Resumes at source offset 4, matching the position after the failure. The full comparison
    // that follows would reveal a lost or doubled byte.
    stream->write(bytes.data() + 4, 6);
    EXPECT_EQ(readAll(*stream), bytes);
    delete stream;
    EXPECT_EQ(tracking->live(), 0);
}

// Random writes, seeks and reads against a plain byte vector with the same operations.
TEST_F(MemoryStreamTest, MatchesAByteVectorModel)
{
    // Block size 1 makes every byte a block of its own, 3 and 7 do not divide the counts evenly,
    // and 64 is larger than any single count.
    for (std::uint32_t blockSize : {1u, 3u, 7u, 64u}) {
        SCOPED_TRACE(blockSize);
        MemoryStream stream("stream", blockSize);
        std::vector<std::uint8_t> model;
        std::size_t position = 0;
        // The seed is the block size, so a failing sequence comes back the same on the next run.
        std::mt19937 random(blockSize);
        for (int step = 0; step < 400; ++step) {
            const int action = random() % 3;
            // Counts run from 0 to 39, so empty reads and writes are part of the sequence.
            const std::size_t count = random() % 40;
            if (action == 0) {
                const auto bytes = byteRange(count, static_cast<std::uint8_t>(step));
                stream.write(bytes.data(), count);
                // The model grows only when the write passes its end, while a write inside keeps
                // the size.
                if (position + count > model.size())
                    model.resize(position + count);
                std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(position));
                position += count;
            } else if (action == 1) {
                std::vector<std::uint8_t> out(count);
                const std::uint64_t got = stream.read(out.data(), count);
                // The subtraction cannot wrap, because position never passes the model's size in
                // any of the three actions.
                const std::size_t expected = std::min(count, model.size() - position);
                ASSERT_EQ(got, expected);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected),
                                       model.begin() + static_cast<std::ptrdiff_t>(position)));
                position += expected;
            } else {
                // The + 1 lets the seek also land exactly on the end, where a read gives 0 and a
                // write appends.
                position = model.empty() ? 0 : random() % (model.size() + 1);
                ASSERT_EQ(stream.seek(static_cast<std::int64_t>(position), Stream::SEEKORIGIN_BEGIN), position);
            }
            ASSERT_EQ(stream.getLength(), model.size());
            ASSERT_EQ(stream.getPosition(), position);
        }
        EXPECT_EQ(readAll(stream), model);
    }
}

} // namespace
