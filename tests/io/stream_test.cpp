/*
 * Exercises copying between streams, called on the destination as writeFromStream or on the source
 * as readToStream. With a count the copy runs from the source's current position; without one it
 * first goes to the source's beginning. Most sources go through a temporary buffer of 65535 bytes,
 * while a plain memory stream hands over its blocks without one. The tests observe this through
 * call logs, allocation sizes and the reports raised when a source delivers too little, in which
 * case the destination still grows by the full count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/io/stream.h"
#include "common/memory/memorystream.h"
#include "io/streamtesting.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using IO::Stream;
using ZelmTest::byteRange;
using ZelmTest::RecordingStream;

namespace {

// Adds nothing to the library fixture; it gives the copy tests a suite name of their own.
class StreamCopy : public ZelmTest::LibraryTest
{
};

// Keeps the calls that begin with the prefix, in their order, so that seeks or other logged calls
// do not disturb the comparison of chunk sizes.
std::vector<std::string> chunkCalls(const std::vector<std::string>& calls, const std::string& prefix)
{
    std::vector<std::string> picked;
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0)
            picked.push_back(call);
    return picked;
}

TEST_F(StreamCopy, MovesFullChunksThenTheRest)
{
    // A count of 0 still makes one empty read and write, but an exact multiple gets no empty chunk
    // after it: 65535 is one chunk, 65536 is 65535 + 1.
    struct Case
    {
        std::uint64_t count;
        std::vector<std::string> reads;
        std::vector<std::string> writes;
    } cases[] = {
        {0, {"read 0 -> 0"}, {"write 0"}},
        {65535, {"read 65535 -> 65535"}, {"write 65535"}},
        {65536, {"read 65535 -> 65535", "read 1 -> 1"}, {"write 65535", "write 1"}},
        {3 * 65535 + 5,
         {"read 65535 -> 65535", "read 65535 -> 65535", "read 65535 -> 65535", "read 5 -> 5"},
         {"write 65535", "write 65535", "write 65535", "write 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const auto bytes = byteRange(static_cast<std::size_t>(c.count), 7);
        // Both directions must give the same chunks, bytes and final positions.
        for (bool fromDestination : {true, false}) {
            SCOPED_TRACE(fromDestination ? "writeFromStream" : "readToStream");
            RecordingStream source(65535);
            RecordingStream destination(65535);
            source.fill(bytes);
            source.calls.clear();
            if (fromDestination)
                destination.writeFromStream(&source, c.count);
            else
                source.readToStream(&destination, c.count);
            EXPECT_EQ(chunkCalls(source.calls, "read"), c.reads);
            EXPECT_EQ(chunkCalls(destination.calls, "write"), c.writes);
            EXPECT_EQ(destination.contents(), bytes);
            EXPECT_EQ(source.getPosition(), c.count);
            EXPECT_EQ(destination.getPosition(), c.count);
        }
    }
}

// A stream of another type than the plain memory stream: copies from it go through the buffer.
class DerivedMemoryStream : public Memory::MemoryStream
{
public:
    using MemoryStream::MemoryStream;
};

TEST_F(StreamCopy, TakesOneBufferFromTheCallingStreamsAllocator)
{
    auto* tracking = new ZelmTest::TrackingAllocator();
    // The shared pointer owns the allocator; the raw pointer stays usable for its counters as long
    // as this one lives.
    SharedPtr<Memory::Allocator> allocator(tracking);
    auto* destination = new (allocator) Memory::MemoryStream("destination", 1024);
    auto* source = new (allocator) DerivedMemoryStream("source", 1024);
    // 200000 bytes take four chunks, three of 65535 and one of 3395, so a buffer per chunk would
    // show up as four allocations.
    const auto bytes = byteRange(200000);
    source->write(bytes.data(), bytes.size());
    source->seek(0, Stream::SEEKORIGIN_BEGIN);

    const long liveBefore = tracking->live();
    const auto sizesBefore = tracking->sizes();
    // Even an empty copy takes the buffer, and the live count shows that it is given back.
    destination->writeFromStream(source, 0);
    auto sizes = tracking->sizes();
    // The size log keeps growing, so counting starts behind the entries that were there before the
    // copy.
    EXPECT_EQ(std::count(sizes.begin() + static_cast<std::ptrdiff_t>(sizesBefore.size()), sizes.end(), 65535u), 1);
    EXPECT_EQ(tracking->live(), liveBefore);

    destination->writeFromStream(source, bytes.size());
    sizes = tracking->sizes();
    // This counts over the whole log: one buffer from the empty copy and one from this copy.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 65535u), 2) << "one buffer per copy, not per chunk";
    // The streams must go first, since the final check expects no live allocation at all.
    delete source;
    delete destination;
    EXPECT_EQ(tracking->live(), 0);
}

// A plain memory stream gives its bytes straight from its blocks: no buffer, the same bytes, from
// the middle of a block over full blocks to the end of one, in both directions.
TEST_F(StreamCopy, PlainMemorySourceNeedsNoBuffer)
{
    auto* tracking = new ZelmTest::TrackingAllocator();
    SharedPtr<Memory::Allocator> allocator(tracking);
    const auto bytes = byteRange(10 * 1024, 5);
    for (bool fromDestination : {true, false}) {
        SCOPED_TRACE(fromDestination ? "writeFromStream" : "readToStream");
        auto* source = new (allocator) Memory::MemoryStream("source", 1024);
        // Blocks of 100 against 1024 make the block borders of the two streams fall in different
        // places.
        auto* destination = new (allocator) Memory::MemoryStream("destination", 100);
        source->write(bytes.data(), bytes.size());
        source->seek(300, Stream::SEEKORIGIN_BEGIN);
        const auto sizesBefore = tracking->sizes();
        // 8192 - 300 = 7892 bytes, so the copy starts inside the first block and stops exactly on
        // a block border.
        const std::uint64_t count = 8 * 1024 - 300; // ends at the end of the eighth block
        if (fromDestination)
            destination->writeFromStream(source, count);
        else
            source->readToStream(destination, count);
        const auto sizes = tracking->sizes();
        EXPECT_EQ(std::count(sizes.begin() + static_cast<std::ptrdiff_t>(sizesBefore.size()), sizes.end(), 65535u), 0);
        EXPECT_EQ(source->getPosition(), 8u * 1024);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
        destination->seek(0, Stream::SEEKORIGIN_BEGIN);
        ASSERT_EQ(destination->read(out.data(), count), count);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 300));
        // The rest follows from the next block on.
        destination->seek(0, Stream::SEEKORIGIN_END);
        // The source stands at 8192 and must step into its ninth block; the bytes are appended at
        // 7892 in the destination.
        destination->writeFromStream(source, 1024);
        EXPECT_EQ(source->getPosition(), 9u * 1024);
        destination->seek(static_cast<std::int64_t>(count), Stream::SEEKORIGIN_BEGIN);
        std::vector<std::uint8_t> rest(1024);
        ASSERT_EQ(destination->read(rest.data(), 1024), 1024u);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 8 * 1024));
        delete source;
        delete destination;
    }
    EXPECT_EQ(tracking->live(), 0);
}

TEST_F(StreamCopy, WholeStreamFormsStartAtTheSourceBeginning)
{
    const auto bytes = byteRange(30, 1);
    {
        Memory::MemoryStream source("source", 8);
        Memory::MemoryStream destination("destination", 8);
        source.write(bytes.data(), bytes.size()); // stands at its end
        const std::uint8_t prefix[2] = {0xAA, 0xBB};
        destination.write(prefix, 2);
        // The source is rewound, so all 30 bytes follow the 2 already written, giving 32.
        destination.writeFromStream(&source);
        EXPECT_EQ(destination.getLength(), 32u);
        EXPECT_EQ(destination.getPosition(), 32u) << "the destination is not moved before the copy";
        std::vector<std::uint8_t> out(32);
        destination.seek(0, Stream::SEEKORIGIN_BEGIN);
        destination.read(out.data(), 32);
        EXPECT_EQ(out[1], 0xBB);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + 2));
    }
    {
        Memory::MemoryStream source("source", 8);
        Memory::MemoryStream target("target", 8);
        source.write(bytes.data(), bytes.size());
        source.seek(10, Stream::SEEKORIGIN_BEGIN);
        // Without the rewind from 10, the target would receive 20 bytes instead of 30.
        source.readToStream(&target);
        EXPECT_EQ(source.getPosition(), 30u);
        EXPECT_EQ(target.getLength(), 30u);
    }
}

TEST_F(StreamCopy, ShortSourceIsReportedAndTheGapWrittenAsZeroes)
{
    auto& recorder = ZelmTest::AssertRecorder::instance();
    const auto bytes = byteRange(8, 1);
    {
        Memory::MemoryStream source("source", 4);
        Memory::MemoryStream destination("destination", 4);
        source.write(bytes.data(), bytes.size());
        source.seek(0, Stream::SEEKORIGIN_BEGIN);
        // Two reports are expected: one compares the count with what is left before copying, the
        // other finds that the chunk came up short.
        recorder.expect("bytesAvailable >= numBytes\nError Message: Tried to read more bytes (10) out of source "
                        "stream than left from pos (0) to end (8)",
                        "common/io/stream");
        recorder.expect("bytesDone == bytesToWrite\nError Message: Error reading bytes from source stream",
                        "common/io/stream");
        // The source has 8 bytes, yet the destination ends at the 10 asked for.
        destination.writeFromStream(&source, 10);
        ASSERT_EQ(destination.getLength(), 10u);
    }
    {
        // The second chunk falls short after a full first one: the gap must not repeat bytes
        // of the first chunk still lying in the buffer.
        const auto many = byteRange(65535 + 10, 3);
        RecordingStream source(4096);
        RecordingStream target(4096);
        source.fill(many);
        recorder.expect("bytesAvailable >= numBytes\nError Message: Tried to write more bytes (65555) to destination "
                        "stream than left from own pos (0) to own end (65545)",
                        "common/io/stream");
        recorder.expect("bytesDone == bytesToRead\nError Message: Error reading bytes from own stream",
                        "common/io/stream");
        // The second chunk asks for 20 bytes and gets 10. Buffer bytes 10 to 19 still hold 13 to
        // 22 from the first chunk, so they must be zeroed before the write; they land at 65545 to
        // 65554.
        source.readToStream(&target, 65535 + 20);
        const auto written = target.contents();
        ASSERT_EQ(written.size(), 65555u);
        EXPECT_TRUE(std::equal(many.begin(), many.end(), written.begin()));
        EXPECT_TRUE(std::all_of(written.begin() + 65545, written.end(), [](std::uint8_t b) { return b == 0; }));
    }
    {
        RecordingStream source(4096);
        Memory::MemoryStream destination("destination", 4096);
        source.fill(byteRange(70000, 5));
        // The source is long enough, so no report about the bytes left is expected; it is the
        // reads that deliver too little.
        source.readLimit = 100;
        // The full chunk and the remainder are checked separately: 70000 splits into 65535 and
        // 4465, and each falls short with its own condition in the report.
        recorder.expect("bytesDone == STREAM_COPY_BUFFER\nError Message: Error reading bytes from source stream",
                        "common/io/stream");
        recorder.expect("bytesDone == bytesToWrite\nError Message: Error reading bytes from source stream",
                        "common/io/stream");
        destination.writeFromStream(&source, 70000);
        EXPECT_EQ(destination.getLength(), 70000u);
    }
}

} // namespace
