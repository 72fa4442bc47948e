/*
 * Checks that the vectors add, subtract and compare component by component, for floating-point and
 * integer types. For Vec3 it also pins down the fourth component, which takes part in the memory
 * layout but not in arithmetic or equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/math/vec2.h"
#include "common/math/vec3.h"

using ZELM::Common::Math::Vec2;
using ZELM::Common::Math::Vec3;

TEST(Vec3, FourthComponentIsCarriedByCopiesOnly)
{
    Vec3<float> left(1.0f, 2.0f, 3.0f);
    left.mW = 7.0f;
    Vec3<float> right(4.0f, 5.0f, 6.0f);
    right.mW = 8.0f;

    const Vec3<float> copy = left;
    EXPECT_EQ(copy.mW, 7.0f);
    Vec3<float> assigned;
    assigned = right;
    EXPECT_EQ(assigned.mW, 8.0f);

    const Vec3<float> sum = left + right;
    EXPECT_EQ(sum, Vec3<float>(5.0f, 7.0f, 9.0f));
    // Adding the fourth components would give 7 + 8 = 15 here.
    EXPECT_EQ(sum.mW, 0.0f);
    const Vec3<float> difference = right - left;
    EXPECT_EQ(difference, Vec3<float>(3.0f, 3.0f, 3.0f));
    EXPECT_EQ(difference.mW, 0.0f);

    Vec3<float> sameButFourth = left;
    sameButFourth.mW = -1.0f;
    EXPECT_TRUE(left == sameButFourth);
    EXPECT_FALSE(left != sameButFourth);

    const Vec3<double> zero;
    EXPECT_EQ(zero.mX, 0.0);
    EXPECT_EQ(zero.mW, 0.0);
}

TEST(Vec3, LayoutIsFourComponents)
{
    Vec3<double> v(1.0, 2.0, 3.0);
    v.mW = 4.0;
    double raw[4];
    // Equal sizes rule out padding and hidden members, and keep the copy below within both
    // objects.
    static_assert(sizeof raw == sizeof v);
    std::memcpy(raw, &v, sizeof raw);
    EXPECT_EQ(raw[0], 1.0);
    EXPECT_EQ(raw[1], 2.0);
    EXPECT_EQ(raw[2], 3.0);
    EXPECT_EQ(raw[3], 4.0);
}

TEST(Vec2, ArithmeticAndComparison)
{
    EXPECT_EQ(Vec2<float>(1.5f, 2.0f) + Vec2<float>(0.5f, -4.0f), Vec2<float>(2.0f, -2.0f));
    EXPECT_EQ(Vec2<double>(1.0, 2.0) - Vec2<double>(3.0, 5.0), Vec2<double>(-2.0, -3.0));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec2<float> withNaN(nan, 1.0f);
    // NaN is unequal even to itself, so a comparison by bytes or by address would wrongly answer
    // true.
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    EXPECT_FALSE(Vec3<float>(1.0f, 1.0f, nan) == Vec3<float>(1.0f, 1.0f, nan));
}

TEST(Vec2, IntegerComponentsWrap)
{
    const int maxInt = std::numeric_limits<int>::max();
    const int minInt = std::numeric_limits<int>::min();
    // The language leaves int overflow undefined, so a bare sum of the components would not
    // guarantee this wrap from the largest to the smallest value.
    EXPECT_EQ(Vec2<int>(maxInt, 0) + Vec2<int>(1, 0), Vec2<int>(minInt, 0));
    EXPECT_EQ(Vec2<unsigned int>(1u, 0u) - Vec2<unsigned int>(2u, 0u), Vec2<unsigned int>(0xFFFFFFFFu, 0u));
    EXPECT_EQ(Vec3<int>(minInt, 0, 5) - Vec3<int>(1, 0, 2), Vec3<int>(maxInt, 0, 3));
}
