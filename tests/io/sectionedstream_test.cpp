/*
 * Exercises a read-only window over part of another stream: which bytes it shows, where it may
 * seek and how it moves the stream beneath. The fixture supplies a filled full stream that logs
 * its calls, so the tests compare both the bytes read and the seeks and reads that reached it. The
 * last constructor argument picks the positioning: false seeks before each read, true seeks before
 * the first and then relies on nobody else moving the full stream. Closing the section leaves the
 * full stream open.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/interface.h"
#include "common/io/sectionedstream.h"
#include "common/memory/memorystream.h"
#include "io/streamtesting.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using IO::SectionedStream;
using IO::Stream;
using ZelmTest::byteRange;
using ZelmTest::RecordingStream;

namespace {

// A 100-byte full stream holding 0 to 99.
class SectionedStreamTest : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        ZelmTest::LibraryTest::SetUp();
        mFull.reset(new (Interface::getGlobalAllocator()) RecordingStream(32));
        mFull->fill(byteRange(100));
        // Starts the log empty, so that a test can match it against the section's own calls.
        mFull->calls.clear();
    }
    void TearDown() override
    {
        // The stream came from the global allocator, so it is released before the base fixture is
        // torn down.
        mFull.reset();
        ZelmTest::LibraryTest::TearDown();
    }
    std::unique_ptr<RecordingStream> mFull;
};

TEST_F(SectionedStreamTest, ShowsItsWindowOnly)
{
    // The start is inclusive and the end exclusive: 10 and 20 give bytes 10 to 19, a length of 10.
    SectionedStream section("section", mFull.get(), 10, 20, false);
    EXPECT_EQ(section.getLength(), 10u);
    EXPECT_EQ(section.getPosition(), 0u);
    EXPECT_TRUE(mFull->calls.empty()) << "creation leaves the full stream alone";
    std::vector<std::uint8_t> out(100);
    EXPECT_EQ(section.read(out.data(), 100), 10u);
    out.resize(10);
    EXPECT_EQ(out, byteRange(10, 10));
    EXPECT_EQ(section.getPosition(), 10u);
    // At the end a read returns 0 yet still reaches the full stream, as a seek to 20 and a read of
    // 0 bytes.
    EXPECT_EQ(section.read(out.data(), 1), 0u);
    EXPECT_EQ(mFull->calls,
              (std::vector<std::string>{"seek 10 3 -> 10", "read 10 -> 10", "seek 20 3 -> 20", "read 0 -> 0"}));
}

TEST_F(SectionedStreamTest, SeeksWithinTheSectionInclusiveOfItsEnd)
{
    SectionedStream section("section", mFull.get(), 10, 20, false);
    EXPECT_EQ(section.seek(0, Stream::SEEKORIGIN_END), 10u);
    EXPECT_EQ(section.seek(3, Stream::SEEKORIGIN_BEGIN), 3u);
    EXPECT_EQ(section.seek(-2, Stream::SEEKORIGIN_CURRENT), 1u);
    EXPECT_EQ(mFull->getPosition(), 11u);

    // Each case starts from position 1: one past the end is 11, the next two land on -1, and
    // INT64_MAX + 1 does not fit the signed type. The last has a valid offset, so the origin is
    // the argument blamed.
    struct Case
    {
        std::int64_t offset;
        Stream::SeekOrigin origin;
        const char* argument;
    } cases[] = {{1, Stream::SEEKORIGIN_END, "offset"},
                 {-1, Stream::SEEKORIGIN_BEGIN, "offset"},
                 {-2, Stream::SEEKORIGIN_CURRENT, "offset"},
                 {INT64_MAX, Stream::SEEKORIGIN_CURRENT, "offset"},
                 {0, static_cast<Stream::SeekOrigin>(0), "origin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] { section.seek(c.offset, c.origin); }, "ArgumentOutOfRangeException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getArgumentName().c_str(), c.argument);
        // A refused seek moves neither stream, which is also why the next case can start from 1
        // again.
        EXPECT_EQ(section.getPosition(), 1u);
        EXPECT_EQ(mFull->getPosition(), 11u);
    }
    auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
        [&] { section.seek(11, Stream::SEEKORIGIN_BEGIN); }, "ArgumentOutOfRangeException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getMessage().c_str(), "Seeks out of the range of the stream");
}

TEST_F(SectionedStreamTest, SharedSectionsInterleave)
{
    SectionedStream first("first", mFull.get(), 0, 50, false);
    SectionedStream second("second", mFull.get(), 50, 100, false);
    std::vector<std::uint8_t> fromFirst, fromSecond;
    for (int round = 0; round < 10; ++round) {
        std::uint8_t chunk[5];
        // Both sections share one position underneath: after first has read 0 to 4, second must
        // seek to 50, and first must then find its way back to 5.
        ASSERT_EQ(first.read(chunk, 5), 5u);
        fromFirst.insert(fromFirst.end(), chunk, chunk + 5);
        ASSERT_EQ(second.read(chunk, 5), 5u);
        fromSecond.insert(fromSecond.end(), chunk, chunk + 5);
    }
    EXPECT_EQ(fromFirst, byteRange(50, 0));
    EXPECT_EQ(fromSecond, byteRange(50, 50));
}

TEST_F(SectionedStreamTest, ExclusiveSectionStartsAtItsStartThenTrustsTheFullStream)
{
    mFull->seek(77, Stream::SEEKORIGIN_BEGIN); // left anywhere by its owner
    mFull->calls.clear();
    SectionedStream section("section", mFull.get(), 30, 40, true);
    std::uint8_t chunk[4];
    ASSERT_EQ(section.read(chunk, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk, chunk + 4), byteRange(4, 30));
    // No seek precedes this read: the full stream already stands at 34 after the first four bytes.
    ASSERT_EQ(section.read(chunk, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk, chunk + 4), byteRange(4, 34));
    EXPECT_EQ(mFull->calls, (std::vector<std::string>{"seek 30 3 -> 30", "read 4 -> 4", "read 4 -> 4"}));

    section.seek(1, Stream::SEEKORIGIN_BEGIN);
    ASSERT_EQ(section.read(chunk, 1), 1u);
    EXPECT_EQ(chunk[0], 31);
}

TEST_F(SectionedStreamTest, IsReadOnlyAndCloseForgetsTheFullStream)
{
    SectionedStream section("section", mFull.get(), 10, 20, false);
    EXPECT_FALSE(section.canWrite());
    EXPECT_TRUE(section.canRead());
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Write not supported in SectionedStream"),
                                                "common/io/sectionedstream");
    const std::uint8_t byte = 1;
    section.write(&byte, 1);
    section.flush();
    // Neither the refused write nor the flush is passed on.
    EXPECT_TRUE(mFull->calls.empty());

    section.seek(4, Stream::SEEKORIGIN_BEGIN);
    section.close();
    EXPECT_TRUE(section.isClosed());
    EXPECT_FALSE(section.canRead());
    EXPECT_FALSE(section.canSeek());
    // Length, position and name outlive the close; the seek to 4 beforehand makes the kept
    // position distinguishable from a reset one.
    EXPECT_EQ(section.getLength(), 10u);
    EXPECT_EQ(section.getPosition(), 4u);
    EXPECT_STREQ(section.getName().c_str(), "section");
    ZelmTest::AssertRecorder::instance().expect("mFullStream\nError Message: Stream Closed",
                                                "common/io/sectionedstream");
    std::uint8_t out;
    EXPECT_EQ(section.read(&out, 1), 0u);
    mFull->calls.clear();
    EXPECT_EQ(section.seek(2, Stream::SEEKORIGIN_BEGIN), 2u);
    EXPECT_TRUE(mFull->calls.empty()) << "a closed section does not move the full stream";
    EXPECT_FALSE(mFull->isClosed());
}

} // namespace
