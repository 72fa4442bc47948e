/*
 * Checks the 2D and 3D intersection helpers against tables of shapes whose answers can be worked
 * out by hand. Loops feed the rows to a helper under a trace that identifies the row when it
 * fails. The cases cluster on boundaries: touching counts as a hit, near-parallel input is cut off
 * at a small threshold, and stored parameters are compared as well as the result. Line-ray and
 * triangle-cube calls run in float and in double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/geom/intersect/aabbcircleintersect.h"
#include "common/geom/intersect/lineintersect.h"
#include "common/geom/intersect/trianglecubeintersect.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZELM::Common;
using Geom::AABB2D;
using Vec2f = Math::Vec2<float>;
using Vec2d = Math::Vec2<double>;
using Vec3f = Math::Vec3<float>;
using Vec3d = Math::Vec3<double>;

// The expected answers follow from the distance between the centre and the nearest point of the
// box. For centre (-1, 5) that point is (0, 2), so the distance is sqrt(1 + 9), about 3.16, well
// past the radius 1.
TEST(AABBCircleIntersect, SidesAndCorners)
{
    struct Case
    {
        Vec2f centre;
        float radius;
        bool expected;
    };
    const AABB2D<float> box{{0, 0}, {2, 2}};
    const Case cases[] = {
        {{3, 1}, 1.0f, true},      // touches the side
        {{3.01f, 1}, 1.0f, false}, // just short of it
        {{3, 3}, 1.4f, false},     // the corner lies sqrt(2) away
        {{3, 3}, 1.5f, true},
        {{1, 1}, 0.1f, true},  // inside
        {{1, -1}, 1.0f, true}, // touches the bottom
        {{-1, -1}, std::sqrt(2.0f), true},
        {{-1, 5}, 1.0f, false},
        {{100, 1}, 1000.0f, true}, // the box inside the disc
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.centre.mX << ", " << c.centre.mY << ") r " << c.radius);
        EXPECT_EQ(Geom::Intersect::AABBCircleIntersect(box, c.centre, c.radius), c.expected);
    }
}

TEST(LineLine, CrossingsAndParameters)
{
    struct Case
    {
        const char* name;
        Vec2f p1, p2, q1, q2;
        bool expected;
        bool parallel;
        float ta, tb;
    };
    // In "beyond the first" the first segment is (0, 0) + ta * (2, 0), so it reaches x = 3 at ta =
    // 1.5, past its end, while the second crosses y = 0 at tb = 0.5. One parameter outside 0 to 1
    // makes a miss; exactly 0 or 1 still hits.
    const Case cases[] = {
        {"cross in the middle", {0, 0}, {2, 0}, {1, -1}, {1, 1}, true, false, 0.5f, 0.5f},
        {"end of the first", {0, 0}, {2, 0}, {2, -1}, {2, 1}, true, false, 1.0f, 0.5f},
        {"start of the second", {0, 0}, {2, 0}, {1, 0}, {1, 4}, true, false, 0.5f, 0.0f},
        {"beyond the first", {0, 0}, {2, 0}, {3, -1}, {3, 1}, false, false, 1.5f, 0.5f},
        {"before the second", {0, 0}, {2, 0}, {1, 1}, {1, 3}, false, false, 0.5f, -0.5f},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, true, 0, 0},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false, true, 0, 0},
        // The threshold is absolute: crossing segments this short count as parallel.
        {"tiny segments", {0, 0}, {0.005f, 0}, {0.0025f, -0.005f}, {0.0025f, 0.005f}, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Geom::Intersect::LineLine(c.p1, c.p2, c.q1, c.q2), c.expected);
        // -7 is no expected value in the table, so it shows whether the call stored anything.
        float ta = -7.0f, tb = -7.0f;
        EXPECT_EQ(Geom::Intersect::LineLine(ta, tb, c.p1, c.p2, c.q1, c.q2), c.expected);
        // Parallel segments leave the parameters alone; the others store them, in range or not.
        EXPECT_EQ(ta, c.parallel ? -7.0f : c.ta);
        EXPECT_EQ(tb, c.parallel ? -7.0f : c.tb);
    }
}

TEST(LineLine, ThresholdIsTheFloatNearestOneTenThousandth)
{
    // den = s.y * d.x - s.x * d.y = 1 * x for these segments.
    const float nearest = 0.0001f;
    const float below = std::nextafter(nearest, 0.0f);
    float ta = -7.0f, tb = -7.0f;
    // A den equal to the threshold still counts as crossing. The second segment runs from y = -0.5
    // to 0.5, so it meets y = 0 at tb = 0.5.
    EXPECT_TRUE(Geom::Intersect::LineLine(ta, tb, {0, 0}, {nearest, 0}, {0, -0.5f}, {0, 0.5f}));
    EXPECT_EQ(tb, 0.5f);
    ta = tb = -7.0f;
    EXPECT_FALSE(Geom::Intersect::LineLine(ta, tb, {0, 0}, {below, 0}, {0, -0.5f}, {0, 0.5f}));
    EXPECT_EQ(ta, -7.0f);
}

// One ray against one segment. t counts multiples of dir as given, without normalising: dir (2, 0)
// reaches x = 4 at t = 2. It is compared on misses too, so a segment behind the origin expects t =
// -2 together with false.
template <typename T> struct RayCase
{
    const char* name;
    Math::Vec2<T> origin, dir, q1, q2;
    bool expected;
    bool parallel;
    T t;
};

template <typename T> void checkRays()
{
    // The slack rows start the segment just off the ray y = 0. A start at 0.00005 puts the
    // crossing at -0.00005 / 1.99995, about -0.000025 along the segment, which is accepted; a
    // start at 0.001 gives about -0.0005, which is not.
    const RayCase<T> cases[] = {
        {"ahead", {0, 0}, {2, 0}, {4, -1}, {4, 1}, true, false, T(2)},
        {"behind", {0, 0}, {2, 0}, {-4, -1}, {-4, 1}, false, false, T(-2)},
        {"within the slack", {0, 0}, {2, 0}, {4, T(0.00005)}, {4, 2}, true, false, T(2)},
        {"beyond the slack", {0, 0}, {2, 0}, {4, T(0.001)}, {4, 2}, false, false, T(2)},
        {"at the origin", {4, 0}, {1, 1}, {4, -1}, {4, 1}, true, false, T(0)},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {5, 1}, false, true, T(0)},
    };
    for (const RayCase<T>& c : cases) {
        SCOPED_TRACE(c.name);
        T t = T(-7);
        EXPECT_EQ(Geom::Intersect::LineRay(t, c.origin, c.dir, c.q1, c.q2), c.expected);
        EXPECT_EQ(t, c.parallel ? T(-7) : c.t);
    }
}

TEST(LineRay, FloatAndDouble)
{
    checkRays<float>();
    checkRays<double>();
}

TEST(LineRay, ThresholdsPerPrecision)
{
    // With q1 = (1, -0.5) and q2 = (1, 0.5), den = dir.x. The float form is parallel below the
    // float nearest 0.0001, the double form below 0.0001 itself.
    const float nearest = 0.0001f;
    float tf = -7.0f;
    EXPECT_TRUE(Geom::Intersect::LineRay(tf, Vec2f(0, 0), Vec2f(nearest, 0), Vec2f(1, -0.5f), Vec2f(1, 0.5f)));
    EXPECT_EQ(tf, 1.0f / nearest);
    tf = -7.0f;
    EXPECT_FALSE(Geom::Intersect::LineRay(tf, Vec2f(0, 0), Vec2f(std::nextafter(nearest, 0.0f), 0), Vec2f(1, -0.5f),
                                          Vec2f(1, 0.5f)));
    EXPECT_EQ(tf, -7.0f);
    double td = -7.0;
    // Widened to double, nearest is slightly less than 0.0001, so the value accepted in float
    // above is parallel here.
    EXPECT_FALSE(Geom::Intersect::LineRay(td, Vec2d(0, 0), Vec2d(nearest, 0), Vec2d(1, -0.5), Vec2d(1, 0.5)));
    EXPECT_EQ(td, -7.0);
    EXPECT_TRUE(Geom::Intersect::LineRay(td, Vec2d(0, 0), Vec2d(0.0001, 0), Vec2d(1, -0.5), Vec2d(1, 0.5)));

    // The segment's slack ends at 1.0001 as a double in both forms: u = origin.y here, and the
    // float 1.0001f lies just beyond it.
    tf = -7.0f;
    EXPECT_FALSE(Geom::Intersect::LineRay(tf, Vec2f(0, 1.0001f), Vec2f(1, 0), Vec2f(1, 0), Vec2f(1, 1)));
    EXPECT_EQ(tf, 1.0f);
    EXPECT_TRUE(Geom::Intersect::LineRay(td, Vec2d(0, 1.0001), Vec2d(1, 0), Vec2d(1, 0), Vec2d(1, 1)));
    EXPECT_FALSE(Geom::Intersect::LineRay(td, Vec2d(0, 1.0001f), Vec2d(1, 0), Vec2d(1, 0), Vec2d(1, 1)));
}

TEST(LineRay, ZeroDirectionIsReported)
{
    constexpr const char* module = "common/geom/intersect/lineintersect";
    // The two forms report different condition text, 0.0f against 0.0, so each gets its own
    // expectation ahead of the calls.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("direction is of length zero", "!(dir.mX == 0.0f && dir.mY == 0.0f)"), module);
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("direction is of length zero", "!(dir.mX == 0.0 && dir.mY == 0.0)"), module);
    float tf = -7.0f;
    EXPECT_FALSE(Geom::Intersect::LineRay(tf, Vec2f(0, 0), Vec2f(0, 0), Vec2f(4, -1), Vec2f(4, 1)));
    EXPECT_EQ(tf, -7.0f);
    double td = -7.0;
    // -0.0 compares equal to 0.0, so this direction is zero as well.
    EXPECT_FALSE(Geom::Intersect::LineRay(td, Vec2d(0, 0), Vec2d(-0.0, 0), Vec2d(4, -1), Vec2d(4, 1)));
    EXPECT_EQ(td, -7.0);
}

TEST(TriangleCube, SeparatingAxes)
{
    struct Case
    {
        const char* name;
        Vec3d a, b, c, centre;
        double edge;
        bool expected;
    };
    // The cube reaches edge / 2 from its centre, so edge 2 at the origin spans -1 to 1. In "edge
    // axis separates" the triangle has x + y >= 3 while the cube's largest x + y is 2; with 2 in
    // place of 3 they just meet, which counts as a hit.
    const Case cases[] = {
        {"touches a face", {1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 0, 0}, 2, true},
        {"beyond a face", {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {0, 0, 0}, 2, false},
        {"cuts through", {-10, -10, 0.5}, {10, -10, 0.5}, {0, 20, 0.5}, {0, 0, 0}, 2, true},
        {"plane misses", {-10, -10, 1.5}, {10, -10, 1.5}, {0, 20, 1.5}, {0, 0, 0}, 2, false},
        {"inside", {0.1, 0.1, 0.1}, {0.2, 0.1, 0.1}, {0.1, 0.2, 0.1}, {0, 0, 0}, 2, true},
        {"moved cube", {9, 0, 0}, {11, 0, 0}, {11, 1, 0}, {10, 0.5, 0}, 0.5, true},
        // In the plane z = 0, which cuts the cube, with every coordinate range overlapping the
        // cube's: only the axis of the edge x + y = const separates them, or touches.
        {"edge axis separates", {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 0}, 2, false},
        {"edge axis touches", {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 0}, 2, true},
        {"past a corner", {2.1, 0, 0}, {0, 2.1, 0}, {2.1, 2.1, 5}, {0, 0, 0}, 2, false},
        {"degenerate on the cube", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Geom::Intersect::TriangleCube(c.a, c.b, c.c, c.centre, c.edge), c.expected);
        auto f = [](const Vec3d& v) {
            return Vec3f(static_cast<float>(v.mX), static_cast<float>(v.mY), static_cast<float>(v.mZ));
        };
        // The same answers must hold after rounding to float; the rows that merely touch use
        // coordinates float holds exactly.
        EXPECT_EQ(Geom::Intersect::TriangleCube(f(c.a), f(c.b), f(c.c), f(c.centre), static_cast<float>(c.edge)),
                  c.expected);
    }
}

} // namespace
