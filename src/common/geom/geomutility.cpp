#include "common/geom/geomutility.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/library.h"
#include "common/memory/outofmemory.h"

namespace ZELM::Common::Geom::Utility {

namespace {

using Vec2f = Math::Vec2<float>;
using Vec3f = Math::Vec3<float>;

// Every operation below is a single float operation (the library builds these sources
// without floating-point contraction), so each intermediate is rounded to float.
float length2D(float dx, float dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

float edgeLength(const Vec3f& a, const Vec3f& b)
{
    const float dx = a.mX - b.mX;
    const float dy = a.mY - b.mY;
    const float dz = a.mZ - b.mZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.mY * b.mZ - a.mZ * b.mY, a.mZ * b.mX - a.mX * b.mZ, a.mX * b.mY - a.mY * b.mX);
}

// Leaves a zero vector as it is and the fourth component untouched.
void normalise(Vec3f& v)
{
    const float length = std::sqrt(v.mX * v.mX + v.mY * v.mY + v.mZ * v.mZ);
    if (length == 0.0f)
        return;
    const float inverse = 1.0f / length;
    v.mX *= inverse;
    v.mY *= inverse;
    v.mZ *= inverse;
}

float& component(Vec3f& v, int index)
{
    return index == 0 ? v.mX : (index == 1 ? v.mY : v.mZ);
}

// The report of a degenerate normal names the condition alone, without a message.
void reportCondition(const char* condition, const char* sourceFile, unsigned int line)
{
    const std::string module = Debug::modulePathOf(sourceFile);
    Debug::ShowAssertMessage(condition, module.c_str(), line);
}

// A work table on the temporary allocator, given back on every way out; null when the memory
// cannot be had.
template <typename T> class WorkTable
{
public:
    explicit WorkTable(std::size_t count) : mAllocator(Library::getTempAlloc())
    {
        if (!mAllocator || count > std::numeric_limits<std::uint32_t>::max() / sizeof(T))
            return;
        Memory::absorbOutOfMemory(
            [&] { mData = static_cast<T*>(mAllocator->alloc(static_cast<std::uint32_t>(count * sizeof(T)))); });
    }
    ~WorkTable()
    {
        if (mData)
            mAllocator->free(mData);
    }
    WorkTable(const WorkTable&) = delete;
    WorkTable& operator=(const WorkTable&) = delete;

    T* get() const { return mData; }

private:
    SharedPtr<Memory::Allocator> mAllocator;
    T* mData = nullptr;
};

} // namespace

bool IsPointOnLine2D(const Vec2f& a, const Vec2f& b, const Vec2f& p, float epsilon)
{
    const float dx = b.mX - a.mX;
    const float dy = b.mY - a.mY;
    const float lengthSquared = dx * dx + dy * dy;
    // A segment of no length is the point a: the general test would divide 0 by 0.
    if (lengthSquared == 0.0f)
        return length2D(p.mX - a.mX, p.mY - a.mY) <= epsilon;
    const float length = std::sqrt(lengthSquared);

    const float distance = std::fabs(dx * (a.mY - p.mY) - dy * (a.mX - p.mX)) / length;
    if (distance > epsilon)
        return false;

    const float t = ((p.mX - a.mX) * dx + (p.mY - a.mY) * dy) / lengthSquared;
    const float tolerance = epsilon / length;
    if (t < -tolerance)
        return false;
    return t <= 1.0f + tolerance;
}

float DistancePointToLine2D(const Vec2f& a, const Vec2f& b, const Vec2f& p)
{
    const float dx = b.mX - a.mX;
    const float dy = b.mY - a.mY;
    const float lengthSquared = dx * dx + dy * dy;
    const float t = ((p.mX - a.mX) * dx + (p.mY - a.mY) * dy) / lengthSquared;
    if (t >= 0.0f && t <= 1.0f)
        return std::fabs(dx * (a.mY - p.mY) - dy * (a.mX - p.mX)) / std::sqrt(lengthSquared);
    if (t < 0.0f)
        return length2D(p.mX - a.mX, p.mY - a.mY);
    // Beyond b, and also a equal to b, where t is not a number.
    return length2D(p.mX - b.mX, p.mY - b.mY);
}

void GetPlaneCoordSystem(Vec3f& u, Vec3f& v, const Vec3f& n)
{
    int maxIndex = -1;
    float maxVal = -1.0f;
    const float magnitudes[3] = {std::fabs(n.mX), std::fabs(n.mY), std::fabs(n.mZ)};
    for (int index = 0; index < 3; ++index) {
        // Strictly greater: a tie keeps the earlier component.
        if (magnitudes[index] > maxVal) {
            maxIndex = index;
            maxVal = magnitudes[index];
        }
    }
    if (!(maxVal > 0.0f))
        reportCondition("maxVal > 0", __FILE__, __LINE__);

    Vec3f start;
    component(start, (maxIndex + 1) % 3) = 1.0f;
    v = cross(n, start);
    u = cross(n, v);
    normalise(u);
    normalise(v);
}

void ComputeMeshNormals(Container::Vector<Vec3f>& normals, const Container::Vector<Vec3f>& vertices,
                        const Container::Vector<IndexedTriangle>& triangles)
{
    const std::size_t vertexCount = vertices.size();
    normals.clear();
    normals.resize(vertexCount);

    std::size_t skipped = 0;
    std::size_t firstBadTriangle = 0;
    std::uint32_t firstBadIndex = 0;
    const std::size_t triangleCount = triangles.size();
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t* indices = triangles[t].mIndices;
        const std::uint32_t* bad = nullptr;
        for (int corner = 0; corner < 3 && !bad; ++corner)
            if (indices[corner] >= vertexCount)
                bad = &indices[corner];
        if (bad) {
            if (skipped++ == 0) {
                firstBadTriangle = t;
                firstBadIndex = *bad;
            }
            continue;
        }
        const Vec3f& p0 = vertices[indices[0]];
        Vec3f face = cross(vertices[indices[1]] - p0, vertices[indices[2]] - p0);
        normalise(face);
        for (int corner = 0; corner < 3; ++corner) {
            Vec3f& normal = normals[indices[corner]];
            normal = normal + face;
        }
    }
    for (std::size_t i = 0; i < vertexCount; ++i)
        normalise(normals[i]);

    if (skipped != 0)
        Z_REPORT("triangle ", firstBadTriangle, " names vertex ", firstBadIndex, " of a mesh of ", vertexCount,
                 " vertices; ", skipped, " triangles skipped");
}

void TriangulatePolygon(Container::Vector<unsigned int>& result, const Container::Vector<unsigned int>& polygon,
                        const Container::Vector<Vec3f>& positions)
{
    const std::size_t count = polygon.size();
    if (count < 3) {
        Z_REPORT("polygon needs at least three vertices for triangulation");
        return;
    }
    if (count > Z_TRIANGULATE_MAX_VERTICES) {
        Z_REPORT("polygon of ", count, " vertices exceeds the triangulation limit of ", Z_TRIANGULATE_MAX_VERTICES);
        return;
    }
    for (std::size_t entry = 0; entry < count; ++entry) {
        if (polygon[entry] >= positions.size()) {
            Z_REPORT("polygon entry ", entry, " names vertex ", polygon[entry], " of ", positions.size(), " positions");
            return;
        }
    }

    // Entry (i, j) of each table lies at j * n + i. The costs block also holds the costs
    // transposed (so the inner loop reads both sub-costs contiguously) and the edge lengths of
    // every vertex pair, computed once instead of for each candidate triangle. The min block
    // also holds the stack that emits the triangles without recursion.
    const std::size_t n = count;
    const std::size_t cells = n * n;
    const WorkTable<float> costTable(3 * cells);
    if (!costTable.get()) {
        Z_REPORT("cannot alloc costs array");
        return;
    }
    const WorkTable<std::int32_t> minTable(cells + 2 * (n + 1));
    if (!minTable.get()) {
        Z_REPORT("cannot alloc min array");
        return;
    }
    float* costs = costTable.get();
    std::int32_t* min = minTable.get();
    float* costsByRow = costs + cells;  // (i, j) at i * n + j
    float* lengths = costs + 2 * cells; // symmetric
    std::int32_t* stack = min + cells;
    std::memset(min, 0xFF, cells * sizeof(std::int32_t));

    for (std::size_t i = 0; i < n; ++i) {
        const Vec3f& pi = positions[polygon[i]];
        for (std::size_t j = i + 1; j < n; ++j) {
            const float length = edgeLength(positions[polygon[j]], pi);
            lengths[j * n + i] = length;
            lengths[i * n + j] = length;
        }
        if (i + 1 < n) {
            costs[(i + 1) * n + i] = 0.0f;
            costsByRow[i * n + i + 1] = 0.0f;
        }
    }

    // Bottom-up over ranges of growing width: every range a memoised descent from (0, n - 1)
    // would reach, with the same values, but no recursion n deep.
    for (std::size_t width = 2; width < n; ++width) {
        for (std::size_t i = 0; i + width < n; ++i) {
            const std::size_t j = i + width;
            const float* costFromI = costsByRow + i * n; // cost(i, k)
            const float* costToJ = costs + j * n;        // cost(k, j)
            const float* lengthFromJ = lengths + j * n;  // |p_j p_k|
            const float* lengthFromI = lengths + i * n;  // |p_k p_i|
            const float lengthIJ = lengthFromI[j];
            float best = std::numeric_limits<float>::max();
            std::int32_t bestSplit = -1;
            for (std::size_t k = i + 1; k < j; ++k) {
                const float perimeter = lengthFromJ[k] + lengthFromI[k] + lengthIJ;
                const float cost = costFromI[k] + costToJ[k] + perimeter;
                // Strictly less: among equal costs the smallest split wins.
                if (cost < best) {
                    best = cost;
                    bestSplit = static_cast<std::int32_t>(k);
                }
            }
            costs[j * n + i] = best;
            costsByRow[i * n + j] = best;
            min[j * n + i] = bestSplit;
        }
    }

    // Costs that are not finite (positions that are not numbers, or beyond the float range)
    // leave the whole polygon without a split, so nothing would be emitted.
    if (min[(n - 1) * n] < 0) {
        Z_REPORT("polygon positions give no finite triangulation");
        return;
    }

    // Pre-order: the triangle that splits a range, then its first-vertex side, then the rest.
    result.reserve(result.size() + 3 * (n - 2));
    stack[0] = 0;
    stack[1] = static_cast<std::int32_t>(n - 1);
    std::size_t depth = 1;
    while (depth != 0) {
        --depth;
        const std::int32_t i = stack[2 * depth];
        const std::int32_t j = stack[2 * depth + 1];
        const std::int32_t k = min[static_cast<std::size_t>(j) * n + static_cast<std::size_t>(i)];
        if (k < 0)
            continue;
        result.push_back(polygon[static_cast<std::size_t>(i)]);
        result.push_back(polygon[static_cast<std::size_t>(k)]);
        result.push_back(polygon[static_cast<std::size_t>(j)]);
        stack[2 * depth] = k;
        stack[2 * depth + 1] = j;
        stack[2 * depth + 2] = i;
        stack[2 * depth + 3] = k;
        depth += 2;
    }
}

} // namespace ZELM::Common::Geom::Utility
