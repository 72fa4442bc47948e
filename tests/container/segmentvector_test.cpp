#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/container/segmentvector.h"
#include "common/string.h"
#include "support/assertrecorder.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using Container::SegmentVector;

namespace {

// Counts live copies; a copy can be made to throw.
struct Tracked
{
    // Static, so the count spans the vector's elements and any temporaries, and survives from one
    // test to the next until SetUp resets it.
    static inline int sLive = 0;
    // The tests push values from 0 upwards, so -1 matches none of them and copying succeeds until
    // a test sets another value.
    static inline int sThrowAt = -1;

    // The value -1 marks a default-constructed element, which the out-of-range tests recognise by
    // it.
    Tracked() : mValue(-1) { ++sLive; }
    explicit Tracked(int value) : mValue(value) { ++sLive; }
    Tracked(const Tracked& other) : mValue(other.mValue)
    {
        // Throws before counting: no destructor runs for an object whose constructor threw, so
        // counting first would leave sLive one too high.
        if (mValue == sThrowAt)
            throw std::runtime_error("copy refused");
        ++sLive;
    }
    ~Tracked() { --sLive; }
    int mValue;
};

class SegmentVectorTest : public testing::Test
{
protected:
    // mCounting is declared before mAllocator and so is initialised first. The shared pointer then
    // owns the object, and mCounting merely looks at it.
    SegmentVectorTest() : mCounting(new ZelmTest::TrackingAllocator), mAllocator(mCounting) {}
    void SetUp() override
    {
        Tracked::sLive = 0;
        Tracked::sThrowAt = -1;
    }
    // Pushes 0 to count - 1. The temporary dies at the end of its statement, so afterwards sLive
    // counts just the stored copies.
    void fill(SegmentVector<Tracked>& vector, int count)
    {
        for (int i = 0; i < count; ++i)
            vector.push_back(Tracked(i));
    }

    ZelmTest::TrackingAllocator* mCounting;
    SharedPtr<Memory::Allocator> mAllocator;
};

const char* const kModule = "common/container/segmentvector";

} // namespace

TEST_F(SegmentVectorTest, GrowsBySegmentsWithoutMovingElements)
{
    SegmentVector<Tracked> vector(mAllocator);
    EXPECT_EQ(vector.capacity(), 0u);
    std::vector<Tracked*> addresses;
    // push_back returns the address of the stored element, which is kept here for comparison after
    // later growth.
    for (int i = 0; i < 1024; ++i)
        addresses.push_back(vector.push_back(Tracked(i)));
    EXPECT_EQ(vector.capacity(), 1024u);
    // Element 1025 does not fit the full first segment, so capacity goes from 1024 to 2048.
    addresses.push_back(vector.push_back(Tracked(1024)));
    EXPECT_EQ(vector.capacity(), 2048u);
    EXPECT_EQ(vector.size(), 1025u);
    // Adds 1475 more to reach 2500 elements, which need three segments: 3 * 1024 = 3072.
    for (int i = 0; i < 2500 - 1025; ++i)
        addresses.push_back(vector.push_back(Tracked(1025 + i)));
    EXPECT_EQ(vector.capacity(), 3072u);
    // The vector has grown twice since the first addresses were taken, so a container that
    // relocated its elements would fail here.
    for (std::uint32_t i = 0; i < addresses.size(); ++i) {
        ASSERT_EQ(&vector[i], addresses[i]) << i;
        ASSERT_EQ(vector[i].mValue, static_cast<int>(i));
    }
    EXPECT_EQ(Tracked::sLive, 2500);
}

TEST_F(SegmentVectorTest, BackIsTheLastElement)
{
    SegmentVector<Tracked> vector(mAllocator);
    vector.push_back(Tracked(7));
    EXPECT_EQ(vector.back().mValue, 7);
    // Appends 0 to 1023 behind the 7, so index 1024, the first slot of the second segment, holds
    // 1023.
    fill(vector, 1024);
    EXPECT_EQ(vector.size(), 1025u);
    EXPECT_EQ(&vector.back(), &vector[1024]);
    EXPECT_EQ(vector.back().mValue, 1023);
}

TEST_F(SegmentVectorTest, ClearDestroysEveryElementAndFreesEverySegment)
{
    // The counts lie on both sides of the segment limit: one element, one short of full, exactly
    // full, one into the second segment, and two full segments.
    for (int count : {1, 1023, 1024, 1025, 2048}) {
        SCOPED_TRACE(count);
        SegmentVector<Tracked> vector(mAllocator);
        fill(vector, count);
        EXPECT_EQ(Tracked::sLive, count);
        vector.clear();
        EXPECT_EQ(Tracked::sLive, 0);
        // Zero blocks means that the list of segments was freed along with the segments.
        EXPECT_EQ(mCounting->live(), 0);
        EXPECT_EQ(vector.size(), 0u);
        EXPECT_EQ(vector.capacity(), 0u);
        // Usable again after clear.
        vector.push_back(Tracked(5));
        EXPECT_EQ(vector[0].mValue, 5);
    }
    // The element pushed after clear was left to the vector's destructor, so these two checks
    // cover destruction as well.
    EXPECT_EQ(Tracked::sLive, 0);
    EXPECT_EQ(mCounting->live(), 0);
}

// Strings give their character buffers back to their own allocator at clear.
TEST_F(SegmentVectorTest, StringsGiveTheirBuffersBack)
{
    ZelmTest::TrackingAllocator* textCounting = new ZelmTest::TrackingAllocator;
    const SharedPtr<Memory::Allocator> textAllocator(textCounting);
    {
        SegmentVector<BasicString<char>> names(mAllocator);
        for (int i = 0; i < 2048; ++i)
            names.push_back(BasicString<char>(("name" + std::to_string(i)).c_str(), textAllocator));
        // The temporaries are gone by now, leaving one character buffer for each of the 2048
        // stored strings.
        EXPECT_EQ(textCounting->live(), 2048);
        EXPECT_STREQ(names[2047].c_str(), "name2047");
        // Freeing the segments alone would not be enough: the string destructors must run to
        // return the buffers.
        names.clear();
        EXPECT_EQ(textCounting->live(), 0);
        EXPECT_EQ(mCounting->live(), 0);
        // Left in the vector on purpose, so the checks after the block show that the destructor
        // releases it.
        names.push_back(BasicString<char>("again", textAllocator));
    }
    EXPECT_EQ(textCounting->live(), 0);
    EXPECT_EQ(mCounting->live(), 0);
}

TEST_F(SegmentVectorTest, IndexBeyondTheSizeIsReportedAndReachesNoSegment)
{
    SegmentVector<Tracked> vector(mAllocator);
    fill(vector, 3);
    const std::string text = ZelmTest::reportText("index out of range", "index < mSize");
    // The three reports come from the indices 3, 100000 and 0xFFFFFFFF below.
    ZelmTest::AssertRecorder::instance().expect(text, kModule, 3);
    Tracked& scratch = vector[3];
    EXPECT_EQ(scratch.mValue, -1);
    scratch.mValue = 99;
    EXPECT_EQ(vector[100000].mValue, -1);
    const SegmentVector<Tracked>& constant = vector;
    // Goes through the const overload with the largest 32-bit index.
    EXPECT_EQ(constant[0xFFFFFFFFu].mValue, -1);
    EXPECT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector.back().mValue, 2);

    EXPECT_EQ(ZelmTest::AssertRecorder::instance().reports().size(), 3u);
}

TEST_F(SegmentVectorTest, BackOnEmptyIsReportedAndReachesNoSegment)
{
    SegmentVector<Tracked> vector(mAllocator);
    // One report is for the vector that was never filled, the other for the one emptied by clear.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("back() on an empty vector", "mSize > 0"), kModule,
                                                2);
    EXPECT_EQ(vector.back().mValue, -1);
    fill(vector, 1024);
    vector.clear();
    EXPECT_EQ(vector.back().mValue, -1);
}

// A vector built without an allocator (before the library is initialised) refuses to grow.
TEST(SegmentVectorWithoutAllocator, PushIsReportedAndThrows)
{
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("no allocator bound to the container"),
                                                "common/memory/stlallocator");
    // The braces matter: with parentheses this line would declare a function.
    SegmentVector<int> vector{SharedPtr<Memory::Allocator>()};
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { vector.push_back(1); }));
    EXPECT_EQ(vector.size(), 0u);
    EXPECT_EQ(vector.capacity(), 0u);
}

// A copy that throws leaves size, capacity and segments as they were.
TEST_F(SegmentVectorTest, ThrowingCopyLeavesTheVectorUnchanged)
{
    SegmentVector<Tracked> vector(mAllocator);
    // Fills the first segment exactly, so the next push has to obtain a second one before it can
    // copy.
    fill(vector, 1024);
    Tracked::sThrowAt = 5000;
    EXPECT_THROW(vector.push_back(Tracked(5000)), std::runtime_error);
    EXPECT_EQ(vector.size(), 1024u);
    EXPECT_EQ(vector.capacity(), 1024u);
    EXPECT_EQ(mCounting->live(), 2); // the one segment and the segment list
    // A second failure must start from the same state as the first, and the ordinary push after it
    // must still work.
    EXPECT_THROW(vector.push_back(Tracked(5000)), std::runtime_error);
    vector.push_back(Tracked(1));
    EXPECT_EQ(vector.capacity(), 2048u);
    EXPECT_EQ(vector.back().mValue, 1);
    // 1024 elements from fill plus the one pushed last; the refused copies were not counted.
    EXPECT_EQ(Tracked::sLive, 1025);
}
