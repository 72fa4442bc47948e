/*
 * Checks the point, plane, mesh-normal and triangulation functions of Geom::Utility against
 * hand-worked values, general properties and a second, plainly written triangulation. Results
 * whose rounding follows from a known order of operations are compared bit by bit, while the
 * frames of random normals get a tolerance. Tests that build library containers run on the library
 * fixture, since those vectors use its temporary allocator; tests on bare points and vectors do
 * without it. Where a call should report a problem, the expected report is registered before the
 * call and the outputs are checked after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/geom/geomutility.h"
#include "common/library.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

namespace {

using namespace ZELM::Common;
using Geom::IndexedTriangle;
using Vec2f = Math::Vec2<float>;
using Vec3f = Math::Vec3<float>;

constexpr const char* kModule = "common/geom/geomutility";

// Copies the bytes, which is the well-defined way to read a float's representation. Comparing bits
// is stricter than ==: 0.0f and -0.0f are equal as floats but differ here.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit-exact comparison of x, y and z.
void expectSameBits(const Vec3f& actual, const Vec3f& expected)
{
    EXPECT_EQ(bitsOf(actual.mX), bitsOf(expected.mX)) << actual.mX << " vs " << expected.mX;
    EXPECT_EQ(bitsOf(actual.mY), bitsOf(expected.mY)) << actual.mY << " vs " << expected.mY;
    EXPECT_EQ(bitsOf(actual.mZ), bitsOf(expected.mZ)) << actual.mZ << " vs " << expected.mZ;
}

class GeomUtility : public ZelmTest::LibraryTest
{
protected:
    template <typename T> Container::Vector<T> vec(std::initializer_list<T> values = {})
    {
        return Container::Vector<T>(values, Library::getTempAlloc());
    }
    Container::Vector<Vec3f> positions2D(std::initializer_list<Vec2f> points)
    {
        Container::Vector<Vec3f> result(Library::getTempAlloc());
        for (const Vec2f& p : points)
            result.push_back(Vec3f(p.mX, p.mY, 0.0f));
        return result;
    }
    // Starts from an empty result and copies it into a std::vector, so tests can compare it with
    // plain lists. The values are entries of the polygon, that is, indices into positions, and not
    // places within the polygon.
    std::vector<unsigned int> triangulate(const Container::Vector<unsigned int>& polygon,
                                          const Container::Vector<Vec3f>& positions)
    {
        Container::Vector<unsigned int> result(Library::getTempAlloc());
        Geom::Utility::TriangulatePolygon(result, polygon, positions);
        return std::vector<unsigned int>(result.begin(), result.end());
    }
};

TEST(GeomUtilityPoint, IsPointOnLine2D)
{
    struct Case
    {
        Vec2f a, b, p;
        float epsilon;
        bool expected;
    };
    // Epsilon widens the segment sideways and also past its ends. In the vertical case the point
    // (0.05, 4.05) lies beyond the end (0, 4), but only about 0.071 from it, so it counts as on
    // the line with epsilon 0.1.
    const Case cases[] = {
        {{0, 0}, {10, 0}, {5, 0.05f}, 0.1f, true},
        {{0, 0}, {10, 0}, {5, 0.2f}, 0.1f, false},
        {{0, 0}, {10, 0}, {-0.5f, 0}, 0.1f, false},
        {{0, 0}, {10, 0}, {10.005f, 0}, 0.1f, true},
        {{0, 0}, {10, 0}, {-0.05f, 0}, 0.1f, true}, // within epsilon before a
        {{0, 0}, {10, 0}, {10.2f, 0}, 0.1f, false},
        {{0, 0}, {0, 4}, {0.05f, 4.05f}, 0.1f, true},
        // A segment of no length is its one point.
        {{1, 1}, {1, 1}, {1.05f, 1}, 0.1f, true},
        {{1, 1}, {1, 1}, {1.5f, 1}, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p (" << c.p.mX << ", " << c.p.mY << ") on (" << c.a.mX << ", " << c.a.mY
                                        << ")-(" << c.b.mX << ", " << c.b.mY << ")");
        EXPECT_EQ(Geom::Utility::IsPointOnLine2D(c.a, c.b, c.p, c.epsilon), c.expected);
    }
}

// The distance is to the segment, not to the endless line through it: (-3, 4) is 4 from the line
// but 5 from a, by the 3-4-5 triangle. The row with a equal to b has no direction to project on
// and must give the distance to that one point.
TEST(GeomUtilityPoint, DistancePointToLine2D)
{
    struct Case
    {
        Vec2f a, b, p;
        float expected;
    };
    // Every expected value is exact in float.
    const Case cases[] = {
        {{0, 0}, {10, 0}, {5, 3}, 3.0f},  // over the segment
        {{0, 0}, {10, 0}, {-3, 4}, 5.0f}, // before a
        {{0, 0}, {10, 0}, {13, 4}, 5.0f}, // beyond b
        {{0, 0}, {10, 0}, {0, -2}, 2.0f}, // t = 0 is on the segment
        {{0, 0}, {10, 0}, {10, 7}, 7.0f}, // t = 1 is on the segment
        {{1, 1}, {1, 1}, {4, 5}, 5.0f},   // a equal to b
        {{0, 0}, {0, 10}, {-4, 5}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p (" << c.p.mX << ", " << c.p.mY << ")");
        EXPECT_EQ(bitsOf(Geom::Utility::DistancePointToLine2D(c.a, c.b, c.p)), bitsOf(c.expected));
    }
}

TEST(GeomUtilityPlane, FramesOfTheExamples)
{
    Vec3f u, v;
    // z is the largest component here. The result satisfies u = n x v: (0, 0, 1) x (0, 1, 0) =
    // (-1, 0, 0), which is why u points along negative x.
    Geom::Utility::GetPlaneCoordSystem(u, v, Vec3f(0, 0, 1));
    expectSameBits(u, Vec3f(-1, 0, 0));
    expectSameBits(v, Vec3f(0, 1, 0));

    // x and y tie, x wins: u starts as (0, 1, 0), v = n x u = (0, 0, 1), u = n x v = (1, -1, 0).
    Geom::Utility::GetPlaneCoordSystem(u, v, Vec3f(1, 1, 0));
    const float inverse = 1.0f / std::sqrt(2.0f);
    expectSameBits(u, Vec3f(inverse, -inverse, 0));
    expectSameBits(v, Vec3f(0, 0, 1));

    // The largest magnitude decides, whatever its sign: y, so u starts as (0, 0, 1); the signs of
    // the zeros are those of the two cross products.
    Geom::Utility::GetPlaneCoordSystem(u, v, Vec3f(0, -1, 0));
    expectSameBits(u, Vec3f(-0.0f, -0.0f, -1));
    expectSameBits(v, Vec3f(-1, 0, 0));
}

// The handedness is that of n, v, u in this order, as u = n x v. Taken as u, v, n the frame is
// left-handed: u x v gives -n, so code that uses the frame must not assume the opposite winding.
TEST(GeomUtilityPlane, FrameIsOrthonormalAndRightHanded)
{
    // The fixed seed makes the engine repeat its sequence on every run. The standard does not fix
    // the distribution's algorithm, so another standard library may test other normals.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    for (int round = 0; round < 200; ++round) {
        Vec3f n(component(random), component(random), component(random));
        const float length = std::sqrt(n.mX * n.mX + n.mY * n.mY + n.mZ * n.mZ);
        // Very short vectors are left out, which also keeps the division below away from zero.
        // Fewer than 200 normals may thus be checked.
        if (length < 0.1f)
            continue;
        n = Vec3f(n.mX / length, n.mY / length, n.mZ / length);
        Vec3f u, v;
        Geom::Utility::GetPlaneCoordSystem(u, v, n);
        auto dot = [](const Vec3f& a, const Vec3f& b) { return a.mX * b.mX + a.mY * b.mY + a.mZ * b.mZ; };
        // Tolerance: a few float ulps of rounding in two cross products and two normalisations.
        constexpr float tolerance = 1e-5f;
        EXPECT_NEAR(dot(u, u), 1.0f, tolerance);
        EXPECT_NEAR(dot(v, v), 1.0f, tolerance);
        EXPECT_NEAR(dot(u, v), 0.0f, tolerance);
        EXPECT_NEAR(dot(u, n), 0.0f, tolerance);
        EXPECT_NEAR(dot(v, n), 0.0f, tolerance);
        // u = n x v
        EXPECT_NEAR(u.mX, n.mY * v.mZ - n.mZ * v.mY, tolerance);
        EXPECT_NEAR(u.mY, n.mZ * v.mX - n.mX * v.mZ, tolerance);
        EXPECT_NEAR(u.mZ, n.mX * v.mY - n.mY * v.mX, tolerance);
    }
}

TEST(GeomUtilityPlane, DegenerateNormalIsReported)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both inputs fail the condition maxVal > 0: the zero vector because its largest magnitude is
    // 0, and the NaN vector because a comparison with NaN is false.
    for (const Vec3f& n : {Vec3f(0, 0, 0), Vec3f(nan, nan, nan)}) {
        ZelmTest::AssertRecorder::instance().expect("maxVal > 0", kModule);
        // Starts the outputs at values that cannot be a right answer, so a function that returned
        // without writing them would be noticed.
        Vec3f u(5, 5, 5), v(5, 5, 5);
        Geom::Utility::GetPlaneCoordSystem(u, v, n);
        // False for NaN, so exact components are demanded for the zero normal only. The mW checks
        // below apply to both inputs; expectSameBits does not look at mW.
        if (n.mX == 0.0f) {
            expectSameBits(u, Vec3f(0, 0, 0));
            expectSameBits(v, Vec3f(0, 0, 0));
        }
        EXPECT_EQ(u.mW, 0.0f);
        EXPECT_EQ(v.mW, 0.0f);
    }
}

TEST_F(GeomUtility, MeshNormalsOfTwoFacesSharingAnEdge)
{
    // One face in z = 0, one in x = 0, sharing the edge from vertex 0 to vertex 1; vertex 4 is unused.
    const auto vertices = vec<Vec3f>({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {9, 9, 9}});
    Container::Vector<IndexedTriangle> triangles(Library::getTempAlloc());
    triangles.push_back({{0, 2, 1}}); // (1,0,0) x (0,1,0) = (0,0,1)
    triangles.push_back({{0, 1, 3}}); // (0,1,0) x (0,0,1) = (1,0,0)
    // Seven stale entries for five vertices: the function has to shrink the output to the vertex
    // count and must not add to what was there.
    auto normals = vec<Vec3f>({{7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}});

    Geom::Utility::ComputeMeshNormals(normals, vertices, triangles);

    ASSERT_EQ(normals.size(), vertices.size());
    const float inverse = 1.0f / std::sqrt(2.0f);
    // Vertices 0 and 1 belong to both faces: (0, 0, 1) + (1, 0, 0) = (1, 0, 1), which has length
    // sqrt(2).
    expectSameBits(normals[0], Vec3f(inverse, 0, inverse));
    expectSameBits(normals[1], Vec3f(inverse, 0, inverse));
    expectSameBits(normals[2], Vec3f(0, 0, 1));
    expectSameBits(normals[3], Vec3f(1, 0, 0));
    // The unused vertex has a sum of zero and must stay zero; dividing by its length would give
    // NaN.
    expectSameBits(normals[4], Vec3f(0, 0, 0));
    for (const Vec3f& n : normals)
        EXPECT_EQ(n.mW, 0.0f);
}

TEST_F(GeomUtility, MeshNormalsWeighEveryFaceAlike)
{
    // A large face in z = 0 and a tiny one in x = 0 around vertex 0: each adds its unit normal.
    const auto vertices = vec<Vec3f>({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0.01f, 0}, {0, 0, 0.01f}});
    Container::Vector<IndexedTriangle> triangles(Library::getTempAlloc());
    triangles.push_back({{0, 1, 2}});
    triangles.push_back({{0, 3, 4}});
    triangles.push_back({{1, 1, 2}}); // no area: adds nothing
    auto normals = vec<Vec3f>();
    Geom::Utility::ComputeMeshNormals(normals, vertices, triangles);
    const float inverse = 1.0f / std::sqrt(2.0f);
    // The cross products are 10000 and 0.0001 long. Weighted by area, the tiny face would vanish
    // and this normal would be close to (0, 0, 1); with equal weights both faces count the same.
    expectSameBits(normals[0], Vec3f(inverse, 0, inverse));
    expectSameBits(normals[1], Vec3f(0, 0, 1));
}

TEST_F(GeomUtility, MeshNormalsNormaliseByTheReciprocal)
{
    // Chosen so that x * (1 / length) and x / length differ in float.
    const auto vertices = vec<Vec3f>({{0, 0, 0}, {1, 0, 0}, {0, 3, 7}});
    Container::Vector<IndexedTriangle> triangles(Library::getTempAlloc());
    triangles.push_back({{0, 1, 2}});
    auto normals = vec<Vec3f>();
    Geom::Utility::ComputeMeshNormals(normals, vertices, triangles);
    // Face normal (0, -7, 3); length sqrt(58).
    const float length = std::sqrt(58.0f);
    const float inverse = 1.0f / length;
    Vec3f once(0.0f, -7.0f * inverse, 3.0f * inverse);
    // Normalised twice: per face, then per vertex.
    const float again = 1.0f / std::sqrt(once.mY * once.mY + once.mZ * once.mZ);
    // The operations must follow the same order as in the function, reciprocal first and then the
    // products, or the last bits may differ. All three vertices share this value, because each
    // belongs to the one face only.
    const Vec3f expected(0.0f, once.mY * again, once.mZ * again);
    for (int vertex = 0; vertex < 3; ++vertex)
        expectSameBits(normals[vertex], expected);
}

TEST_F(GeomUtility, MeshNormalsSkipTrianglesOutsideTheMesh)
{
    const auto vertices = vec<Vec3f>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Container::Vector<IndexedTriangle> triangles(Library::getTempAlloc());
    // Index 3 is just one past the last vertex, and 0xFFFFFFFF below is the largest possible
    // index. The valid triangle between them must still be used.
    triangles.push_back({{0, 1, 3}});
    triangles.push_back({{0, 1, 2}});
    triangles.push_back({{0xFFFFFFFFu, 0, 1}});
    auto normals = vec<Vec3f>();
    // One report covers the whole call: it names the first bad triangle and counts both.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("triangle 0 names vertex 3 of a mesh of 3 vertices; 2 triangles skipped"), kModule);
    Geom::Utility::ComputeMeshNormals(normals, vertices, triangles);
    ASSERT_EQ(normals.size(), 3u);
    for (const Vec3f& n : normals)
        expectSameBits(n, Vec3f(0, 0, 1));
}

TEST_F(GeomUtility, TriangulateExamplesAndTies)
{
    struct Case
    {
        const char* name;
        std::vector<Vec2f> corners;
        std::vector<unsigned int> expected; // as polygon positions
    };
    // The first triangle is the one on the edge from the first to the last corner, and the others
    // follow from it. In the rotated quad the short diagonal joins corners 0 and 2, so that
    // triangle is 0, 2, 3 and comes before 0, 1, 2.
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}},
        {"convex quad, shorter diagonal", {{0, 0}, {2, -1}, {4, 0}, {2, 1}}, {0, 1, 3, 1, 2, 3}},
        {"quad rotated", {{2, -1}, {4, 0}, {2, 1}, {0, 0}}, {0, 2, 3, 0, 1, 2}},
        // Both diagonals of a 4 x 3 rectangle measure 5: every cost is exact and ties, and the
        // smallest split wins.
        {"rectangle tie", {{0, 0}, {4, 0}, {4, 3}, {0, 3}}, {0, 1, 3, 1, 2, 3}},
        // The whole polygon splits at 3; its first-vertex side (0..3) comes before (3..5).
        {"pre-order", {{0, 0}, {1, -3}, {2, -3}, {3, 0}, {2, 3}, {1, 3}}, {0, 3, 5, 0, 1, 3, 1, 2, 3, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The polygon names positions out of order, so its entries and the output differ.
        Container::Vector<Vec3f> positions(Library::getTempAlloc());
        Container::Vector<unsigned int> polygon(Library::getTempAlloc());
        // Fills all slots first, because the next loop writes them from the last to the first.
        for (std::size_t i = 0; i < c.corners.size(); ++i)
            positions.push_back(Vec3f(100, 100, 100));
        for (std::size_t i = 0; i < c.corners.size(); ++i) {
            // Corner i goes to the mirrored slot: with four corners the polygon reads 3, 2, 1, 0,
            // and the expected places 0, 1, 3 become the entries 3, 2, 0. A function that returned
            // places instead of entries would fail.
            const unsigned int slot = static_cast<unsigned int>(c.corners.size() - 1 - i);
            positions[slot] = Vec3f(c.corners[i].mX, c.corners[i].mY, 0.0f);
            polygon.push_back(slot);
        }
        std::vector<unsigned int> expected;
        for (unsigned int entry : c.expected)
            expected.push_back(polygon[entry]);
        EXPECT_EQ(triangulate(polygon, positions), expected);
    }
}

// The memoised recursion and recursive emission written out plainly, in float with the same
// sums: the table-driven version must give the same triangles, ties included.
class ReferenceTriangulation
{
public:
    // Needs at least one point, since mN - 1 would wrap for none. The order matters: cost fills
    // mMin, which emit then reads.
    ReferenceTriangulation(const std::vector<Vec3f>& points) : mPoints(points), mN(points.size())
    {
        mCosts.assign(mN * mN, -1.0f);
        mMin.assign(mN * mN, -1);
        cost(0, mN - 1);
        emit(0, mN - 1);
    }
    std::vector<unsigned int> mTriangles;

private:
    // Adds the squares in the order x, y, z. Another order could round differently and turn a tie
    // into a win for another split.
    float length(std::size_t a, std::size_t b) const
    {
        const float dx = mPoints[a].mX - mPoints[b].mX;
        const float dy = mPoints[a].mY - mPoints[b].mY;
        const float dz = mPoints[a].mZ - mPoints[b].mZ;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Gives the least total perimeter of the triangles that fill the corners i to j, trying each
    // corner k between them as the tip of the triangle on edge i-j. A negative entry means not
    // computed yet.
    float cost(std::size_t i, std::size_t j)
    {
        float& stored = mCosts[j * mN + i];
        if (stored >= 0.0f)
            return stored;
        // Neighbouring corners enclose no triangle, so they cost nothing and their entry in mMin
        // stays -1, which is where emit stops.
        if (j < i + 2)
            return stored = 0.0f;
        // This placeholder is never read as a finished cost: the recursive calls ask only for
        // narrower ranges. The reference stays valid because the table is not resized.
        stored = std::numeric_limits<float>::max();
        for (std::size_t k = i + 1; k < j; ++k) {
            const float perimeter = length(j, k) + length(k, i) + length(i, j);
            const float c = cost(i, k) + cost(k, j) + perimeter;
            // Strictly less, with k rising, so the smallest k wins a tie. With <= the largest
            // would win and the rectangle would be cut along its other diagonal.
            if (c < mCosts[j * mN + i]) {
                mCosts[j * mN + i] = c;
                mMin[j * mN + i] = static_cast<int>(k);
            }
        }
        return mCosts[j * mN + i];
    }
    // Recurses only into the side from i to k and loops over the side from k to j. For the
    // rectangle the split of (0, 3) is 1, giving 0, 1, 3; side (0, 1) has none, i becomes 1, and
    // the split 2 gives 1, 2, 3.
    void emit(std::size_t i, std::size_t j)
    {
        int k;
        while ((k = mMin[j * mN + i]) >= 0) {
            mTriangles.insert(mTriangles.end(), {unsigned(i), unsigned(k), unsigned(j)});
            emit(i, static_cast<std::size_t>(k));
            i = static_cast<std::size_t>(k);
        }
    }
    std::vector<Vec3f> mPoints;
    std::size_t mN;
    // Both tables are indexed by j * mN + i with i not above j, so the other half keeps its
    // starting values.
    std::vector<float> mCosts;
    std::vector<int> mMin;
};

TEST_F(GeomUtility, TriangulateMatchesTheMemoisedRecursion)
{
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        // Runs through the sizes 3 to 16 again and again.
        const std::size_t n = 3 + round % 14;
        // Small integer grids make equal costs common; a circle gives a convex polygon.
        std::uniform_int_distribution<int> grid(-3, 3);
        std::vector<Vec3f> points;
        for (std::size_t i = 0; i < n; ++i) {
            if (round % 3 == 0) {
                const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
                points.push_back(Vec3f(std::cos(angle), std::sin(angle), 0.0f));
            } else {
                // Odd rounds also vary z, so the polygon need not be flat; even rounds stay in the
                // plane z = 0.
                points.push_back(Vec3f(float(grid(random)), float(grid(random)), float(round % 2 ? grid(random) : 0)));
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", n " << n);
        Container::Vector<Vec3f> positions(points.begin(), points.end(), Library::getTempAlloc());
        Container::Vector<unsigned int> polygon(Library::getTempAlloc());
        // Each entry equals its own place, so the output can be compared directly with the
        // reference, which knows only places.
        for (unsigned int i = 0; i < n; ++i)
            polygon.push_back(i);
        const std::vector<unsigned int> ours = triangulate(polygon, positions);
        EXPECT_EQ(ours.size(), 3 * (n - 2));
        EXPECT_EQ(ours, ReferenceTriangulation(points).mTriangles);
    }
}

TEST_F(GeomUtility, TriangulateAppendsToTheResult)
{
    const auto positions = positions2D({{0, 0}, {4, 0}, {4, 3}, {0, 3}});
    const auto polygon = vec<unsigned int>({3, 2, 1, 0});
    // The 42 must survive in front: the function appends and does not clear. The tie splits at
    // place 1, so the places 0, 1, 3 and 1, 2, 3 become the entries 3, 2, 0 and 2, 1, 0.
    auto result = vec<unsigned int>({42});
    Geom::Utility::TriangulatePolygon(result, polygon, positions);
    EXPECT_EQ(std::vector<unsigned int>(result.begin(), result.end()),
              (std::vector<unsigned int>{42, 3, 2, 0, 2, 1, 0}));
}

TEST_F(GeomUtility, TriangulateLargePolygon)
{
    // A star with as many corners as the limit allows, far from convex: the tables and the
    // emission must cope with it without deep recursion.
    Container::Vector<Vec3f> positions(Library::getTempAlloc());
    Container::Vector<unsigned int> polygon(Library::getTempAlloc());
    const unsigned int n = Z_TRIANGULATE_MAX_VERTICES;
    for (unsigned int i = 0; i < n; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        // Alternating radii of 0.5 and 1 make the inner corners reflex.
        const float radius = i % 2 ? 1.0f : 0.5f;
        positions.push_back(Vec3f(radius * std::cos(angle), radius * std::sin(angle), 0.0f));
        polygon.push_back(n - 1 - i);
    }
    const std::vector<unsigned int> triangles = triangulate(polygon, positions);
    ASSERT_EQ(triangles.size(), 3u * (n - 2));
    // Every triangle is made of entries i < k < j of the polygon, and every entry is used.
    std::vector<bool> used(n, false);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        // Undoes the reversed numbering: the polygon holds n - 1 - i at place i, so the same
        // subtraction turns an output value back into its place.
        const unsigned int i = n - 1 - triangles[t], k = n - 1 - triangles[t + 1], j = n - 1 - triangles[t + 2];
        ASSERT_LT(i, k);
        ASSERT_LT(k, j);
        used[i] = used[k] = used[j] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), true), static_cast<long long>(n));
}

TEST_F(GeomUtility, TriangulateRefusesWhatItCannotHandle)
{
    const auto square = positions2D({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    struct Case
    {
        const char* name;
        std::vector<unsigned int> polygon;
        std::string report;
        // Null means the unit square above; only the rows about bad coordinates bring their own
        // positions.
        const Container::Vector<Vec3f>* positions = nullptr;
    };
    std::vector<unsigned int> tooLarge(Z_TRIANGULATE_MAX_VERTICES + 1, 0u);
    // Exactly at the limit, so the size check lets it through, and only the last entry is out of
    // range.
    std::vector<unsigned int> largest(Z_TRIANGULATE_MAX_VERTICES, 0u);
    largest.back() = 4;
    auto withNaN = positions2D({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // Corner 2 is part of some triangle in either way of cutting the quad, so no choice has a
    // finite cost.
    withNaN[2].mY = std::numeric_limits<float>::quiet_NaN();
    // Each coordinate fits in a float, but the difference of 6e38 along x does not and becomes
    // infinite.
    auto huge = positions2D({{-3e38f, 0}, {3e38f, 0}, {3e38f, 1}, {-3e38f, 1}});
    const Case cases[] = {
        {"empty", {}, "polygon needs at least three vertices for triangulation"},
        {"two", {0, 1}, "polygon needs at least three vertices for triangulation"},
        {"index beyond positions", {0, 1, 4, 3}, "polygon entry 2 names vertex 4 of 4 positions"},
        {"largest index", {0, 1, 0xFFFFFFFFu}, "polygon entry 2 names vertex 4294967295 of 4 positions"},
        {"too many entries", tooLarge,
         "polygon of " + std::to_string(Z_TRIANGULATE_MAX_VERTICES + 1) +
             " vertices exceeds the triangulation limit of " + std::to_string(Z_TRIANGULATE_MAX_VERTICES)},
        {"checked before the work", largest,
         "polygon entry " + std::to_string(Z_TRIANGULATE_MAX_VERTICES - 1) + " names vertex 4 of 4 positions"},
        {"not a number", {0, 1, 2, 3}, "polygon positions give no finite triangulation", &withNaN},
        {"beyond the float range", {0, 1, 2, 3}, "polygon positions give no finite triangulation", &huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText(c.report), kModule);
        Container::Vector<unsigned int> polygon(c.polygon.begin(), c.polygon.end(), Library::getTempAlloc());
        // The 9 shows that a refused polygon leaves the result as it was, with nothing appended
        // and nothing cleared.
        auto result = vec<unsigned int>({9});
        Geom::Utility::TriangulatePolygon(result, polygon, c.positions ? *c.positions : square);
        EXPECT_EQ(std::vector<unsigned int>(result.begin(), result.end()), std::vector<unsigned int>{9});
    }
}

} // namespace
