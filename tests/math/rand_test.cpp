/*
 * Checks the random generator by replaying it: a test sets a seed, records some draws, sets the
 * same seed again and compares the results. The state belongs to the calling thread and advances
 * with each draw, so the number and order of draws after a seeding are part of what is tested.
 * Where chance decides, the tests instead draw thousands of values and check bounds wide enough
 * for a working generator to meet.
 */
#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/callback/mathcallback.h"
#include "common/math/rand.h"

using ZELM::Common::Math::Rand;

namespace {

// The range 0 to 32767 is exactly as wide as one draw, so the values are the raw draws. That is
// what allows comparing them with the callback's own numbers.
std::vector<int> drawSequence(int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(Rand::getRandInt32(0, 32767));
    return values;
}

} // namespace

TEST(Rand, SeedRepeatsTheSequence)
{
    Rand::setSeed(1234);
    const std::vector<int> first = drawSequence(50);
    // Drawn after the 50 integers, so it matches on replay only if integers and floats advance the
    // same state.
    const float firstFloat = Rand::getRandFloat();
    Rand::setSeed(1234);
    EXPECT_EQ(drawSequence(50), first);
    EXPECT_EQ(Rand::getRandFloat(), firstFloat);
    Rand::setSeed(4321);
    EXPECT_NE(drawSequence(50), first);
}

TEST(Rand, Int32Ranges)
{
    struct Case
    {
        int min;
        int max;
        // The bounds expected of the results, which differ from min and max when those are
        // reversed or span more than 32768 values.
        int low;
        int high;
    };
    const Case cases[] = {
        {5, 5, 5, 5},
        {-3, 3, -3, 3},
        {0, 1, 0, 1},
        // Bounds in the wrong order are taken as the range between them.
        {3, -3, -3, 3},
        // A range wider than one draw yields only its lowest 32768 values.
        {INT_MIN, INT_MAX, INT_MIN, INT_MIN + 32767},
        {0, INT_MAX, 0, 32767},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX - 2, INT_MAX, INT_MAX - 2, INT_MAX},
    };
    Rand::setSeed(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        int seenLow = INT_MAX;
        int seenHigh = INT_MIN;
        for (int i = 0; i < 2000; ++i) {
            const int value = Rand::getRandInt32(c.min, c.max);
            ASSERT_GE(value, c.low);
            ASSERT_LE(value, c.high);
            seenLow = std::min(seenLow, value);
            seenHigh = std::max(seenHigh, value);
        }
        // Only narrow ranges must reach both ends: 2000 draws over at most 7 values practically
        // cannot miss one, while over 32768 values they usually would. The subtraction is done in
        // long long so that wide bounds could not overflow int.
        if (c.high - static_cast<long long>(c.low) < 10) {
            EXPECT_EQ(seenLow, c.low);
            EXPECT_EQ(seenHigh, c.high);
        }
    }
}

// The draws cover [0, 32767]: the fractions reach close to both ends but never 1.
TEST(Rand, FractionsKeepTheirRanges)
{
    Rand::setSeed(99);
    float lowest = 1.0f;
    float highest = 0.0f;
    int odd = 0;
    for (int i = 0; i < 20000; ++i) {
        const float f = Rand::getRandFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);

        // The largest fraction, 32767/32768, maps to about 3.99994, so the upper bound is excluded
        // here as well.
        const float ranged = Rand::getRandFloat(2.0f, 4.0f);
        ASSERT_GE(ranged, 2.0f);
        ASSERT_LT(ranged, 4.0f);

        // The difference of two fractions from [0, 1) lies strictly between -1 and 1, hence the
        // strict comparison at both ends.
        const float clamped = Rand::getRandClamped();
        ASSERT_GT(clamped, -1.0f);
        ASSERT_LT(clamped, 1.0f);

        odd += Rand::getRandBool() ? 1 : 0;
    }
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(highest, 0.99f);
    // About 10000 of the 20000 flags should be true, with a standard deviation near 71, so a
    // margin of 1000 leaves ample room.
    EXPECT_GT(odd, 9000);
    EXPECT_LT(odd, 11000);
}

TEST(Rand, FractionIsDrawOver32768)
{
    Rand::setSeed(5);
    const int r = Rand::getRandInt32(0, 32767);
    Rand::setSeed(5);
    // Exact comparison is fine: the draw has 15 bits and the factor is a power of two, so nothing
    // is rounded. A draw of 16384 would give exactly 0.5.
    EXPECT_EQ(Rand::getRandFloat(), static_cast<float>(r) * (1.0f / 32768.0f));
    Rand::setSeed(5);
    EXPECT_EQ(Rand::getRandBool(), (r & 1) != 0);
}

TEST(Rand, ClampedDrawsFirstMinusSecond)
{
    Rand::setSeed(11);
    const float first = Rand::getRandFloat();
    const float second = Rand::getRandFloat();
    Rand::setSeed(11);
    // The order of the draws decides the sign: second minus first would give the negated value.
    EXPECT_EQ(Rand::getRandClamped(), first - second);
}

// A seed set on one thread changes neither the sequence of another thread nor its own later draws.
TEST(Rand, StateIsPerThread)
{
    std::vector<int> freshThread;
    // This thread never sets a seed, and its draws must equal those after seed 1. Joining it at
    // once makes the vector readable here.
    std::thread([&] { freshThread = drawSequence(10); }).join();
    Rand::setSeed(1);
    EXPECT_EQ(freshThread, drawSequence(10));

    Rand::setSeed(42);
    const std::vector<int> expected = drawSequence(10);

    Rand::setSeed(42);
    // Four draws before and six after the other thread's work must join into the ten uninterrupted
    // ones, although that thread seeds twice and draws in between.
    std::vector<int> mixed = drawSequence(4);
    std::vector<int> otherThread;
    std::thread([&] {
        Rand::setSeed(42);
        otherThread = drawSequence(3);
        Rand::setSeed(777);
        drawSequence(5);
    }).join();
    for (int value : drawSequence(6))
        mixed.push_back(value);
    EXPECT_EQ(mixed, expected);
    EXPECT_EQ(otherThread, std::vector<int>(expected.begin(), expected.begin() + 3));
}

// The callback's defaults and Math::Rand are one generator: a host that seeds through the
// callback repeats the library's own draws, and the callback draws the same 15-bit values.
TEST(Rand, MathCallbackDefaultsShareTheGenerator)
{
    ZELM::Common::Callback::MathCallback callback;
    Rand::setSeed(2024);
    const std::vector<int> expected = drawSequence(20);

    callback.initalizeRandomGenerator(2024);
    EXPECT_EQ(drawSequence(20), expected);

    callback.initalizeRandomGenerator(2024);
    std::vector<int> drawnByCallback;
    for (int i = 0; i < 20; ++i)
        drawnByCallback.push_back(static_cast<int>(callback.getRandomNumber()));
    EXPECT_EQ(drawnByCallback, expected);

    unsigned int highest = 0;
    for (int i = 0; i < 20000; ++i)
        highest = std::max(highest, callback.getRandomNumber());
    EXPECT_LE(highest, 32767u);
    // Together with the upper bound this shows that the draws use the whole 15-bit range and not
    // just a lower part of it.
    EXPECT_GT(highest, 32000u);
}

TEST(Rand, SecureValuesSpanThirtyTwoBits)
{
    unsigned int combined = 0;
    std::vector<unsigned int> values;
    for (int i = 0; i < 16; ++i) {
        values.push_back(Rand::getRandSecureUIntMax());
        combined |= values.back();
    }
    // All 16 draws below 2^16 would have probability 2^-256.
    EXPECT_GT(combined, 0xFFFFu);
    // Two equal neighbours would be a one in 2^32 chance, so a match points to a constant source.
    EXPECT_NE(values[0], values[1]);
}
