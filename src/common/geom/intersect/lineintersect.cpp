#include "common/geom/intersect/lineintersect.h"

#include "common/debug/assert.h"

namespace ZELM::Common::Geom::Intersect {

namespace {

// Below this magnitude of the directions' cross product lines count as parallel. The float
// forms compare their float result against the float nearest 0.0001, in double precision.
constexpr double kParallelFloat = static_cast<double>(0.0001f);
constexpr double kParallelDouble = 0.0001;

// The segment of a ray test is lengthened by this share of its length at both ends.
constexpr double kSegmentSlack = 0.0001;

template <typename T> bool isParallel(T den, double threshold)
{
    return static_cast<double>(den) > -threshold && static_cast<double>(den) < threshold;
}

// t along the ray and u along the segment; false (t untouched) for parallel lines.
template <typename T>
bool rayParameters(T& t, T& u, const Math::Vec2<T>& origin, const Math::Vec2<T>& dir, const Math::Vec2<T>& q1,
                   const Math::Vec2<T>& q2, double threshold)
{
    const Math::Vec2<T> a = origin - q1;
    const Math::Vec2<T> s = q2 - q1;
    const T den = s.mY * dir.mX - s.mX * dir.mY;
    if (isParallel(den, threshold))
        return false;
    t = (a.mY * s.mX - a.mX * s.mY) / den;
    u = (dir.mX * a.mY - dir.mY * a.mX) / den;
    return true;
}

template <typename T> bool rayHits(T t, T u)
{
    return t >= T(0) && static_cast<double>(u) >= -kSegmentSlack && static_cast<double>(u) <= 1.0 + kSegmentSlack;
}

} // namespace

bool LineLine(float& ta, float& tb, const Math::Vec2<float>& p1, const Math::Vec2<float>& p2,
              const Math::Vec2<float>& q1, const Math::Vec2<float>& q2)
{
    const Math::Vec2<float> d = p2 - p1;
    const Math::Vec2<float> s = q2 - q1;
    const Math::Vec2<float> a = p1 - q1;
    const float den = s.mY * d.mX - s.mX * d.mY;
    if (isParallel(den, kParallelFloat))
        return false;
    ta = (a.mY * s.mX - a.mX * s.mY) / den;
    tb = (d.mX * a.mY - d.mY * a.mX) / den;
    return ta >= 0.0f && ta <= 1.0f && tb >= 0.0f && tb <= 1.0f;
}

bool LineLine(const Math::Vec2<float>& p1, const Math::Vec2<float>& p2, const Math::Vec2<float>& q1,
              const Math::Vec2<float>& q2)
{
    float ta = 0.0f;
    float tb = 0.0f;
    return LineLine(ta, tb, p1, p2, q1, q2);
}

bool LineRay(float& t, const Math::Vec2<float>& origin, const Math::Vec2<float>& dir, const Math::Vec2<float>& q1,
             const Math::Vec2<float>& q2)
{
    Z_ASSERT(!(dir.mX == 0.0f && dir.mY == 0.0f), "direction is of length zero");
    float u = 0.0f;
    if (!rayParameters(t, u, origin, dir, q1, q2, kParallelFloat))
        return false;
    return rayHits(t, u);
}

bool LineRay(double& t, const Math::Vec2<double>& origin, const Math::Vec2<double>& dir, const Math::Vec2<double>& q1,
             const Math::Vec2<double>& q2)
{
    Z_ASSERT(!(dir.mX == 0.0 && dir.mY == 0.0), "direction is of length zero");
    double u = 0.0;
    if (!rayParameters(t, u, origin, dir, q1, q2, kParallelDouble))
        return false;
    return rayHits(t, u);
}

} // namespace ZELM::Common::Geom::Intersect
