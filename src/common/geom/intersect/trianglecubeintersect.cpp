#include "common/geom/intersect/trianglecubeintersect.h"

#include <algorithm>
#include <cmath>

namespace ZELM::Common::Geom::Intersect {

namespace {

// Rejects when the projections [lo, hi] of the triangle miss [-radius, radius].
template <typename T> bool separated(T p, T q, T radius)
{
    return std::min(p, q) > radius || std::max(p, q) < -radius;
}

template <typename T> bool separated3(T a, T b, T c, T h)
{
    return std::min({a, b, c}) > h || std::max({a, b, c}) < -h;
}

// The separating-axis test for a triangle against a box of half size h on every axis,
// in the order of the published test: the nine edge cross axes, the box's face normals,
// then the triangle's plane.
template <typename T>
bool triangleCube(const Math::Vec3<T>& a, const Math::Vec3<T>& b, const Math::Vec3<T>& c, const Math::Vec3<T>& centre,
                  T edgeLength)
{
    const T h = edgeLength * T(0.5);
    const Math::Vec3<T> v0 = a - centre;
    const Math::Vec3<T> v1 = b - centre;
    const Math::Vec3<T> v2 = c - centre;
    const Math::Vec3<T> e0 = v1 - v0;
    const Math::Vec3<T> e1 = v2 - v1;
    const Math::Vec3<T> e2 = v0 - v2;

    // Axis e x X: projects (ez * y - ey * z); axis e x Y: (-ez * x + ex * z); axis e x Z:
    // (ey * x - ex * y). Of each edge's three vertices two project apart, the third onto one.
    auto onX = [](const Math::Vec3<T>& e, const Math::Vec3<T>& v) { return e.mZ * v.mY - e.mY * v.mZ; };
    auto onY = [](const Math::Vec3<T>& e, const Math::Vec3<T>& v) { return -e.mZ * v.mX + e.mX * v.mZ; };
    auto onZ = [](const Math::Vec3<T>& e, const Math::Vec3<T>& v) { return e.mY * v.mX - e.mX * v.mY; };

    {
        const T fx = std::fabs(e0.mX), fy = std::fabs(e0.mY), fz = std::fabs(e0.mZ);
        if (separated(onX(e0, v0), onX(e0, v2), h * (fz + fy)))
            return false;
        if (separated(onY(e0, v0), onY(e0, v2), h * (fz + fx)))
            return false;
        if (separated(onZ(e0, v1), onZ(e0, v2), h * (fy + fx)))
            return false;
    }
    {
        const T fx = std::fabs(e1.mX), fy = std::fabs(e1.mY), fz = std::fabs(e1.mZ);
        if (separated(onX(e1, v0), onX(e1, v2), h * (fz + fy)))
            return false;
        if (separated(onY(e1, v0), onY(e1, v2), h * (fz + fx)))
            return false;
        if (separated(onZ(e1, v0), onZ(e1, v1), h * (fy + fx)))
            return false;
    }
    {
        const T fx = std::fabs(e2.mX), fy = std::fabs(e2.mY), fz = std::fabs(e2.mZ);
        if (separated(onX(e2, v0), onX(e2, v1), h * (fz + fy)))
            return false;
        if (separated(onY(e2, v0), onY(e2, v1), h * (fz + fx)))
            return false;
        if (separated(onZ(e2, v1), onZ(e2, v2), h * (fy + fx)))
            return false;
    }

    if (separated3(v0.mX, v1.mX, v2.mX, h) || separated3(v0.mY, v1.mY, v2.mY, h) || separated3(v0.mZ, v1.mZ, v2.mZ, h))
        return false;

    const Math::Vec3<T> normal(e0.mY * e1.mZ - e0.mZ * e1.mY, e0.mZ * e1.mX - e0.mX * e1.mZ,
                               e0.mX * e1.mY - e0.mY * e1.mX);
    const T n[3] = {normal.mX, normal.mY, normal.mZ};
    const T vertex[3] = {v0.mX, v0.mY, v0.mZ};
    T vmin[3];
    T vmax[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (n[axis] > T(0)) {
            vmin[axis] = -h - vertex[axis];
            vmax[axis] = h - vertex[axis];
        } else {
            vmin[axis] = h - vertex[axis];
            vmax[axis] = -h - vertex[axis];
        }
    }
    if (n[0] * vmin[0] + n[1] * vmin[1] + n[2] * vmin[2] > T(0))
        return false;
    return n[0] * vmax[0] + n[1] * vmax[1] + n[2] * vmax[2] >= T(0);
}

} // namespace

bool TriangleCube(const Math::Vec3<float>& a, const Math::Vec3<float>& b, const Math::Vec3<float>& c,
                  const Math::Vec3<float>& centre, float edgeLength)
{
    return triangleCube(a, b, c, centre, edgeLength);
}

bool TriangleCube(const Math::Vec3<double>& a, const Math::Vec3<double>& b, const Math::Vec3<double>& c,
                  const Math::Vec3<double>& centre, double edgeLength)
{
    return triangleCube(a, b, c, centre, edgeLength);
}

} // namespace ZELM::Common::Geom::Intersect
