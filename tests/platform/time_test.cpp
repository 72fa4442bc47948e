#include <chrono>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "common/platform/endian.h"
#include "common/platform/time.h"

using ZELM::Common::Platform::Endian;
using ZELM::Common::Platform::MicroSeconds;
using ZELM::Common::Platform::MilliSeconds;
using ZELM::Common::Platform::Time;

TEST(Endian, SwapBytes)
{
    struct Case
    {
        std::uint64_t value;
        std::uint64_t swapped;
    };
    const Case cases[] = {
        {0x0807060504030201ull, 0x0102030405060708ull},
        {255, 0xFF00000000000000ull},
        {0, 0},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Endian::swapBytes64(c.value), c.swapped);
        EXPECT_EQ(Endian::swapBytes64(c.swapped), c.value);
    }
    EXPECT_EQ(Endian::swapBytes32(0x04030201u), 0x01020304u);
    EXPECT_EQ(Endian::swapBytes16(0x0201u), 0x0102u);
}

TEST(Endian, SystemEncodingIsTheMemoryOrder)
{
    EXPECT_EQ(Endian::getSystemEncoding(), Endian::ENDIAN_LITTLE);
    EXPECT_EQ(static_cast<int>(Endian::ENDIAN_LITTLE), 1);
    const std::uint32_t value = 0x04030201u;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(Time, CalendarTimesAreZero)
{
    EXPECT_EQ(Time::getGMTTime().mValue, 0u);
    EXPECT_EQ(Time::getLocalTime().mValue, 0u);
}

// Both clocks follow real time in their own unit: over a measured stretch of at least 30 ms the
// counter advances in microseconds and wall time in milliseconds, and neither runs backwards.
TEST(Time, ClocksFollowRealTime)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    // Each reading is bracketed by two of the reference clock, so a preemption between them
    // widens the bounds instead of failing the test.
    const Clock::time_point before0 = Clock::now();
    const MicroSeconds count0 = Time::getPerformanceCount();
    const MilliSeconds wall0 = Time::getWallTime();
    const Clock::time_point after0 = Clock::now();
    std::int64_t lastCount = count0.mValue;
    std::uint32_t lastWall = wall0.mValue;
    while (Clock::now() - after0 < std::chrono::milliseconds(30)) {
        const std::int64_t count = Time::getPerformanceCount().mValue;
        const std::uint32_t wall = Time::getWallTime().mValue;
        ASSERT_GE(count, lastCount);
        ASSERT_GE(wall, lastWall);
        lastCount = count;
        lastWall = wall;
    }
    const Clock::time_point before1 = Clock::now();
    const MicroSeconds count1 = Time::getPerformanceCount();
    const MilliSeconds wall1 = Time::getWallTime();
    const Clock::time_point after1 = Clock::now();
    const std::int64_t shortestUs = duration_cast<std::chrono::microseconds>(before1 - after0).count();
    const std::int64_t longestUs = duration_cast<std::chrono::microseconds>(after1 - before0).count();

    EXPECT_GE(count1.mValue - count0.mValue, shortestUs - 1);
    EXPECT_LE(count1.mValue - count0.mValue, longestUs + 1);
    EXPECT_GE(wall1.mValue - wall0.mValue, static_cast<std::uint32_t>(shortestUs / 1000 - 1));
    EXPECT_LE(wall1.mValue - wall0.mValue, static_cast<std::uint32_t>(longestUs / 1000 + 1));
}

// Wall time counts from the process's start, not from some far origin such as the boot.
TEST(Time, WallTimeStartsNearProcessStart)
{
    EXPECT_LT(Time::getWallTime().mValue, 60u * 60u * 1000u);
}
